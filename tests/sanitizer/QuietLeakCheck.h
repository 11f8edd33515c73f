// Under AddressSanitizer: LeakSanitizer's check, run before the libraries tear down, at a
// moment when no thread of the process is on its way out.
//
// LeakSanitizer's own check runs last at exit, after the libraries' destructors. By then Qt
// has closed its X connection, which unloads Mesa's driver: what the driver leaks is then
// reported from an unknown module, which no suppression can name. The libraries also stop
// their threads there (Qt's detached D-Bus thread, Mesa's queue and rasteriser threads), and
// the check stops the world while they leave. Run earlier, once every other thread has been
// asleep for a while, the same check (same options and suppressions, the process fails on a
// leak) sees every module loaded and every thread idle; the one at exit is then skipped.
// (The tracer crash "Tracer caught signal 11" at the check has a cause of its own, dealt
// with in scripts/sanitizer-env.sh.)
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace NuvLeakCheck {

// The other threads of the process, and whether each is asleep (blocked in the kernel).
// A thread that is running or in uninterruptible sleep may be leaving.
inline bool OtherThreadsAsleep(std::set<long>& tids) {
  tids.clear();
  bool asleep = true;
  const long self = syscall(SYS_gettid);
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return true;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const long tid = std::stol(entry->d_name);
    if (tid == self) continue;
    tids.insert(tid);
    std::ifstream stat("/proc/self/task/" + std::string(entry->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto paren = line.rfind(')');
    // A thread that vanished between the listing and the read is gone: nothing to wait for.
    if (paren == std::string::npos || paren + 2 >= line.size()) continue;
    const char state = line[paren + 2];
    if (state != 'S' && state != 'T' && state != 't') asleep = false;
  }
  closedir(dir);
  return asleep;
}

// Waits (a few seconds at most) until the same set of threads has been asleep on several
// consecutive looks, so that no thread is part way through its exit; then checks for leaks.
inline void CheckLeaksOnceThreadsAreQuiet() {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + seconds(5);
  std::set<long> before, now;
  int quiet = 0;
  OtherThreadsAsleep(before);
  while (quiet < 3 && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
    const bool asleep = OtherThreadsAsleep(now);
    quiet = asleep && now == before ? quiet + 1 : 0;
    before.swap(now);
  }
  __lsan_do_leak_check();
}

}  // namespace NuvLeakCheck

// The option of scripts/sanitizer-env.sh that keeps the leak check's tracer from dying
// (see there), built into the program so that it holds however the program is started
// (ctest straight from the build tree, a test starting the program again). The environment's
// ASAN_OPTIONS still come on top.
#define NUV_SANITIZER_DEFAULT_OPTIONS \
  extern "C" __attribute__((no_sanitize("address", "undefined"))) const char* __asan_default_options() { \
    return "intercept_tls_get_addr=0";                                                                \
  }
#endif
