/*
 * Splits a job into numbered tasks that the workers and the calling thread draw from one atomic
 * counter, so a faster thread simply takes more of them. RunJob publishes the job under FMutex and
 * raises FGeneration; Loop notices the new number and joins in through Work. FDone and FBusy
 * together tell the caller that the tasks are finished and that no worker still uses the job.
 */
#include <Nuv/NuvWorkerPool.h>

#include <sched.h>

#include <algorithm>

namespace nuv {

TNuvWorkerPool& TNuvWorkerPool::Instance() {
  static TNuvWorkerPool pool;
  return pool;
}

TNuvWorkerPool::TNuvWorkerPool() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  // Counts from 1 because the calling thread works too: 8 permitted processors give 7 workers, and
  // the clamp allows at most 63.
  for (int i = 1; i < std::clamp(cpus, 1, 64); ++i) FWorkers.emplace_back([this] { Loop(); });
}

TNuvWorkerPool::~TNuvWorkerPool() {
  {
    std::lock_guard lock(FMutex);
    FStop = true;
  }
  FWake.notify_all();
  for (std::thread& t : FWorkers) t.join();
}

void TNuvWorkerPool::RunJob(int tasks, const std::function<void(int)>& job) {
  // One job at a time, whichever thread asks.
  std::lock_guard run(FRunMutex);
  {
    std::unique_lock lock(FMutex);
    // A worker that woke late for the previous job may still be leaving it.
    FIdle.wait(lock, [this] { return FBusy == 0; });
    FJob = &job;
    FTasks = tasks;
    FDone = 0;
    FNext.store(0, std::memory_order_relaxed);
    ++FGeneration;
  }
  FWake.notify_all();
  Work();
  std::unique_lock lock(FMutex);
  // FBusy must reach 0 as well, since a worker still inside Work reads FJob and FTasks, which
  // change once this returns.
  FIdle.wait(lock, [this] { return FDone == FTasks && FBusy == 0; });
  FJob = nullptr;
}

void TNuvWorkerPool::Work() {
  int done = 0;
  // A worker that wakes after the job is over draws a number past FTasks and so does not touch
  // FJob, which may be null by then.
  for (int t; (t = FNext.fetch_add(1, std::memory_order_relaxed)) < FTasks; ++done) (*FJob)(t);
  if (done == 0) return;
  std::lock_guard lock(FMutex);
  FDone += done;
  if (FDone == FTasks) FIdle.notify_all();
}

void TNuvWorkerPool::Loop() {
  std::unique_lock lock(FMutex);
  std::uint64_t seen = 0;
  for (;;) {
    FWake.wait(lock, [&] { return FStop || FGeneration != seen; });
    if (FStop) return;
    seen = FGeneration;
    ++FBusy;
    lock.unlock();
    Work();
    lock.lock();
    if (--FBusy == 0) FIdle.notify_all();
  }
}

}  // namespace nuv
