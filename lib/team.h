// SPDX-License-Identifier: MIT
// The threads a compressor or decompressor owns, and the jobs they share.
//
// A job is a number of small units that any thread claims through one
// atomic counter: the caller's thread starts a job, may do other work while
// the team's threads claim units, and then claims every unit nobody has
// taken yet. It waits only for units another thread has claimed and is still
// running, and meanwhile claims units of a job started after it, if any. So
// a team thread that is descheduled costs at most the unit it holds, and
// with none running the work goes at one-thread speed.
//
// Idle threads cost nothing: a team thread that finds nothing to claim
// looks for a new job for a few microseconds if no other thread is looking,
// and otherwise sleeps at once. Sleeping threads are woken one at a time,
// only where there is a unit nobody has claimed and nobody looking: by
// start() for a new job, and by each thread that claims a unit and leaves
// others unclaimed behind it. No more threads are awake at once than there
// are cores (the caller's thread counts as one): more could only take turns
// on them.
//
// Up to max_jobs jobs may be started and not yet finished; the team's
// threads take the units of the oldest first. A caller that keeps the next
// jobs started while it finishes one leaves the threads no gap to wait in.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace huff {

class team {
 public:
  // A job's number, from start(), for finish().
  using job = std::uint32_t;
  static constexpr int max_jobs = 16;

  // Up to `threads` threads in all, the caller's included (0: one per
  // core), of which at most `cores` are awake at once (0: the machine's
  // cores). They start as jobs need them, each running `on_start` before
  // any work: with a job, as many as it has units, and one more whenever
  // every thread started is awake, but never more than may be awake at
  // once. A thread the system refuses to start means fewer.
  team(unsigned threads, std::function<void()> on_start, unsigned cores = 0);
  ~team();
  team(const team&) = delete;
  team& operator=(const team&) = delete;

  // Threads that may work on a job, the caller's included: 1 for none of
  // the team's own.
  unsigned size() const { return wanted_ + 1; }
  // Threads that may be awake at once, the caller's included: size(), or
  // fewer on a machine with fewer cores.
  unsigned awake_at_once() const { return awake_max_ + 1; }
  bool parallel() const { return wanted_ > 0; }

  // unit(u, slot) for every u below `units`, on any thread; slot is 0 on the
  // caller's thread and 1 to size() - 1 on the team's, so that a unit can
  // use memory of its thread's own. `work` must stay valid until the job is
  // finished. Fewer than max_jobs jobs may be unfinished before.
  template <class F>
  job start(F& work, std::size_t units) {
    return start_job(&call<F>, &work, units);
  }
  // Claims every unit of job j not yet claimed, waits for the others (doing
  // units of later jobs meanwhile), and rethrows the first exception a unit
  // of j threw. Must follow every start() before the work goes, also on the
  // way out of an exception (it then throws nothing).
  void finish(job j);
  void finish_quietly(job j) noexcept;
  // The same for the job started last.
  void finish() { finish(newest_.load(std::memory_order_relaxed)); }
  void finish_quietly() noexcept { finish_quietly(newest_.load(std::memory_order_relaxed)); }

  // start() and finish() at once.
  template <class F>
  void run(F& work, std::size_t units) {
    finish(start(work, units));
  }

 private:
  using job_fn = void (*)(void* ctx, std::size_t unit, unsigned slot);
  template <class F>
  static void call(void* ctx, std::size_t unit, unsigned slot) {
    (*static_cast<F*>(ctx))(unit, slot);
  }
  // A job, in the place of its number modulo max_jobs.
  struct place {
    // The job's number in the top 32 bits, the next unit to claim below. A
    // thread that looks late sees another number and claims nothing.
    std::atomic<std::uint64_t> claim{0};
    std::atomic<std::uint32_t> done{0};  // units finished
    // Written by the caller under m_ before the job is published.
    job_fn fn = nullptr;
    void* ctx = nullptr;
    std::uint32_t units = 0;
    std::exception_ptr error;  // under m_
  };
  place& at(job j) { return places_[j % max_jobs]; }
  job start_job(job_fn fn, void* ctx, std::size_t units);
  // Starts the threads a job of `units` units needs.
  void launch(std::size_t units);
  void loop(unsigned slot);
  // Claims and runs units of job j while there are any, or only one; false
  // when it found none to claim.
  bool work(job j, job_fn fn, void* ctx, std::uint32_t units, unsigned slot, bool only_one = false);
  // One unit of a job started after j, on the caller's thread.
  bool help(job j);

  // A team thread's own wake.
  struct sleeper {
    std::condition_variable cv;
    bool woken = false;  // under m_
  };
  // Under m_: lets the team thread that went to sleep last run, when one
  // more may be awake; the sleeper to notify, or null.
  sleeper* wake_locked();
  // wake_locked() for a unit left unclaimed, when it may be needed.
  void wake_one();
  // Under m_: a team thread that has nothing to claim since job `seen`
  // either stays awake for a job started since, or counts itself asleep.
  bool stay_awake_locked(job seen, unsigned slot);

  unsigned wanted_;
  unsigned awake_max_;  // team threads awake at once at most
  std::function<void()> on_start_;
  bool refused_ = false;  // the system refused a thread
  std::vector<std::thread> threads_;

  place places_[max_jobs];
  std::atomic<job> newest_{0};  // the number of the job started last

  // Team threads awake (claiming, running a unit or looking), asleep and
  // not yet woken (asleep_'s size), and looking for a job; changed under m_
  // but for looking_, read anywhere.
  std::atomic<unsigned> awake_{0};
  std::atomic<unsigned> sleeping_{0};
  std::atomic<unsigned> looking_{0};

  std::mutex m_;
  std::unique_ptr<sleeper[]> sleepers_;  // the team thread of slot s at s - 1
  std::condition_variable idle_;         // the caller: the last unit of its job is done
  // Under m_:
  std::vector<unsigned> asleep_;  // the slots asleep, the last to sleep last
  bool caller_waiting_ = false;
  job waiting_for_ = 0;  // the job the caller sleeps on
  bool quit_ = false;
};

}  // namespace huff
