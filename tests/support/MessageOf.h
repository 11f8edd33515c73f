// The message of the engine exception a call raises, or "no exception".
#pragma once

#include <string>

#include <Nuv/BaseClasses.h>

template <class F> std::string MessageOf(F f) {
  try {
    f();
  } catch (const nuv::Exception& e) {
    return e.Message();
  }
  return "no exception";
}
