// SPDX-License-Identifier: MIT
// The threads a compressor or decompressor owns, and the jobs they share.
//
// A job is a number of small units that any thread claims through one
// atomic counter: the caller's thread starts a job, may do other work while
// the team's threads claim units, and then claims every unit nobody has
// taken yet. It waits only for units another thread has claimed and is still
// running: a few microseconds of looking, then asleep. So a team thread that
// is descheduled costs at most the unit it holds, and with none running the
// work goes at one-thread speed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace huff {

class team {
 public:
  // Up to `threads` threads in all, the caller's included (0: one per
  // core). They start on the first job, each running `on_start` before any
  // work; a thread the system refuses to start means fewer.
  team(unsigned threads, std::function<void()> on_start);
  ~team();
  team(const team&) = delete;
  team& operator=(const team&) = delete;

  // Threads that may work on a job, the caller's included: 1 for none of
  // the team's own.
  unsigned size() const { return wanted_ + 1; }
  bool parallel() const { return wanted_ > 0; }

  // unit(u, slot) for every u below `units`, on any thread; slot is 0 on the
  // caller's thread and 1 to size() - 1 on the team's, so that a unit can
  // use memory of its thread's own. `work` must stay valid until finish().
  template <class F>
  void start(F& work, std::size_t units) {
    start_job(&call<F>, &work, units);
  }
  // Claims every unit not yet claimed, waits for the others, and rethrows
  // the first exception a unit threw. Must follow every start() before the
  // work goes, also on the way out of an exception (it then throws nothing).
  void finish();
  void finish_quietly() noexcept;

  // start() and finish() at once.
  template <class F>
  void run(F& work, std::size_t units) {
    start(work, units);
    finish();
  }

 private:
  using job_fn = void (*)(void* ctx, std::size_t unit, unsigned slot);
  template <class F>
  static void call(void* ctx, std::size_t unit, unsigned slot) {
    (*static_cast<F*>(ctx))(unit, slot);
  }
  void start_job(job_fn fn, void* ctx, std::size_t units);
  void launch();
  void loop(unsigned slot);
  // Claims and runs units of job `gen` while there are any.
  void work(std::uint32_t gen, job_fn fn, void* ctx, std::uint32_t units, unsigned slot);

  unsigned wanted_;
  std::function<void()> on_start_;
  bool launched_ = false;
  std::vector<std::thread> threads_;

  // The job: its number in the top 32 bits, the next unit to claim below.
  // A thread that looks late sees another number and claims nothing.
  std::atomic<std::uint64_t> claim_{0};
  std::atomic<std::uint32_t> done_{0};  // units of the job finished
  std::atomic<std::uint32_t> gen_{0};   // the job's number, for looking without the lock

  std::mutex m_;
  std::condition_variable wake_;  // the team's threads: a job or the end
  std::condition_variable idle_;  // the caller: the last unit is done
  // Under m_:
  job_fn fn_ = nullptr;
  void* ctx_ = nullptr;
  std::uint32_t units_ = 0;
  unsigned sleeping_ = 0;
  bool caller_waiting_ = false;
  bool quit_ = false;
  std::exception_ptr error_;
};

}  // namespace huff
