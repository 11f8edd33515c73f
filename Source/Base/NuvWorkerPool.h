// A pool of worker threads for data-parallel work: one thread per processor the process
// may run on (the calling thread counts as one), running the tasks of one job at a time;
// the caller takes tasks too and returns once all of them are done. Created on first use,
// joined at exit.
#pragma once

#include <Nuv/NuvBaseStartUp.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace NUV_EXPORT nuv {

class TNuvWorkerPool {
public:
  static TNuvWorkerPool& Instance();
  int Threads() const { return static_cast<int>(FWorkers.size()) + 1; }

  /// Runs body(0) ... body(tasks - 1), in any order, on any of the threads.
  template <class F>
  void Run(int tasks, const F& body) {
    if (FWorkers.empty() || tasks <= 1) {
      for (int t = 0; t < tasks; ++t) body(t);
      return;
    }
    const std::function<void(int)> job = [&body](int t) { body(t); };
    RunJob(tasks, job);
  }

  TNuvWorkerPool(const TNuvWorkerPool&) = delete;
  TNuvWorkerPool& operator=(const TNuvWorkerPool&) = delete;

private:
  TNuvWorkerPool();
  ~TNuvWorkerPool();
  void RunJob(int tasks, const std::function<void(int)>& job);
  void Work();
  void Loop();

  std::vector<std::thread> FWorkers;
  std::mutex FRunMutex, FMutex;
  std::condition_variable FWake, FIdle;
  const std::function<void(int)>* FJob = nullptr;
  int FTasks = 0, FDone = 0, FBusy = 0;
  std::atomic<int> FNext{0};
  std::uint64_t FGeneration = 0;
  bool FStop = false;
};

}  // namespace nuv
