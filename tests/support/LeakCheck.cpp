// Under AddressSanitizer, the leak check of a test binary runs when the last test has been
// torn down, not at process exit.
//
// At exit, libraries stop their own threads: Qt's D-Bus connection thread (QThread::wait()
// returns before the thread has finished its teardown) and Mesa's shader-cache queue end
// while the exit handlers run. LeakSanitizer stops the world from an exit handler; when it
// finds a thread half way through its teardown, its tracer reads the thread's released
// bookkeeping and dies ("Tracer caught signal 11", "LeakSanitizer has encountered a fatal
// error") although every test passed. After the last test every thread is idle, so the
// check runs there, once no thread is on its way out. It is the same check (same options
// and suppressions, the process fails on a leak); the one at exit is then skipped.
#include <gtest/gtest.h>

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

namespace {

// The other threads of the process, and whether each is asleep (blocked in the kernel).
// A thread that is running or in uninterruptible sleep may be leaving.
bool OtherThreadsAsleep(std::set<long>& tids) {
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
// consecutive looks, so that no thread is part way through its exit.
void WaitForQuietThreads() {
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
}

class TLeakCheckAfterLastTest : public ::testing::Environment {
public:
  void TearDown() override {
    WaitForQuietThreads();
    __lsan_do_leak_check();
  }
};

const ::testing::Environment* const LeakCheckAfterLastTest =
    ::testing::AddGlobalTestEnvironment(new TLeakCheckAfterLastTest);

}  // namespace
#endif
