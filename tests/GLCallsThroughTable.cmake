# Fails when a library or program of the project calls an OpenGL, GLU or GLX function
# directly instead of through the run-time table: such a call is an undefined "gl..."
# symbol in the object (the source forgot to include OpenGL12Calls.h).
#   cmake -DNM=nm -DFILES="a.a;b" -P GLCallsThroughTable.cmake
set(_found "")
foreach(file IN LISTS FILES)
  execute_process(COMMAND ${NM} -u -A ${file} OUTPUT_VARIABLE _out RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${file}")
  endif()
  string(REGEX MATCHALL "[^\n]* U (gl|glu|glX)[A-Z][A-Za-z0-9]*" _hits "${_out}")
  list(APPEND _found ${_hits})
endforeach()
if(_found)
  list(JOIN _found "\n" _text)
  message(FATAL_ERROR "Direct GL calls (include OpenGL12Calls.h in these sources):\n${_text}")
endif()
