// SPDX-License-Identifier: MIT
#include "team.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <system_error>
#include <utility>

namespace huff {

namespace {

// How long a thread looks for what it waits for before it sleeps. Going to
// sleep and being woken costs tens of microseconds of processor time in a
// virtual machine, a unit tens of microseconds of work, so a thread sleeps
// only once a short look has found nothing; and only one team thread looks
// at a time, the others sleep at once (doc/performance.md has the
// measurements).
constexpr auto look_time = std::chrono::microseconds(2);

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// True as soon as done() is, false after look_time without.
template <class F>
bool look_for(F done) {
  if (done()) return true;
  const auto until = std::chrono::steady_clock::now() + look_time;
  do {
    for (int i = 0; i < 16; ++i) relax();
    if (done()) return true;
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

constexpr std::uint64_t unit_mask = 0xffffffffu;

}  // namespace

// Job numbers wrap around; their places stay in turn as long as max_jobs
// divides 2^32.
static_assert((std::uint64_t{1} << 32) % team::max_jobs == 0);

team::team(unsigned threads, std::function<void()> on_start, unsigned cores) : on_start_(std::move(on_start)) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  wanted_ = threads - 1;
  // One thread of the team is awake at once on any machine: the cores are
  // not asked for (the system reads a file for them).
  if (cores == 0 && wanted_ > 1) cores = std::thread::hardware_concurrency();
  // Unknown: as many as asked for.
  awake_max_ = cores == 0 ? wanted_ : std::min(wanted_, std::max(cores, 2u) - 1);
}

team::~team() {
  {
    std::lock_guard lock(m_);
    quit_ = true;
  }
  for (std::size_t i = 0; i < threads_.size(); ++i) sleepers_[i].cv.notify_one();
  for (std::thread& t : threads_) t.join();
}

void team::launch(std::size_t units) {
  std::size_t want = std::min<std::size_t>(units, awake_max_);
  {
    std::lock_guard lock(m_);
    // Every thread started is awake (or starting): one more may help.
    if (asleep_.empty() && threads_.size() >= want) want = threads_.size() + 1;
  }
  want = std::min<std::size_t>(want, awake_max_);
  if (threads_.size() >= want) return;
  // Made here, not with the team, so that a failure is the job's: an
  // object that never starts a thread allocates nothing for them.
  if (!sleepers_) sleepers_ = std::make_unique<sleeper[]>(awake_max_);
  threads_.reserve(awake_max_);
  {
    std::lock_guard lock(m_);
    asleep_.reserve(awake_max_);
  }
  while (threads_.size() < want) {
    const auto slot = static_cast<unsigned>(threads_.size()) + 1;
    try {
      threads_.emplace_back([this, slot] { loop(slot); });
    } catch (const std::system_error&) {
      refused_ = true;  // the work goes on with fewer
      return;
    }
  }
}

// The thread that went to sleep last is woken first: its caches are the
// warmest, and the memory of threads never woken is never touched.
team::sleeper* team::wake_locked() {
  const unsigned awake = awake_.load(std::memory_order_relaxed);
  if (asleep_.empty() || awake >= awake_max_) return nullptr;
  sleeper& s = sleepers_[asleep_.back() - 1];
  asleep_.pop_back();
  sleeping_.store(static_cast<unsigned>(asleep_.size()), std::memory_order_relaxed);
  awake_.store(awake + 1, std::memory_order_relaxed);
  s.woken = true;
  return &s;
}

void team::wake_one() {
  // Cheap checks first: this runs on every claim that leaves units behind.
  if (sleeping_.load(std::memory_order_relaxed) == 0 || looking_.load(std::memory_order_relaxed) > 0 ||
      awake_.load(std::memory_order_relaxed) >= awake_max_)
    return;
  sleeper* s = nullptr;
  {
    std::lock_guard lock(m_);
    s = wake_locked();
  }
  if (s != nullptr) s->cv.notify_one();
}

team::job team::start_job(job_fn fn, void* ctx, std::size_t units) {
  if (threads_.size() < awake_max_ && !refused_) launch(units);
  sleeper* s = nullptr;
  const job j = newest_.load(std::memory_order_relaxed) + 1;
  {
    std::lock_guard lock(m_);
    place& p = at(j);
    p.fn = fn;
    p.ctx = ctx;
    p.units = static_cast<std::uint32_t>(units);
    p.error = nullptr;
    p.done.store(0, std::memory_order_relaxed);
    p.claim.store(std::uint64_t{j} << 32, std::memory_order_release);
    newest_.store(j, std::memory_order_release);
    // A thread looking for a job finds this one; else one is woken, and
    // more as the units are claimed.
    if (units > 0 && looking_.load(std::memory_order_relaxed) == 0) s = wake_locked();
  }
  if (s != nullptr) s->cv.notify_one();
  return j;
}

bool team::work(job j, job_fn fn, void* ctx, std::uint32_t units, unsigned slot, bool only_one) {
  place& p = at(j);
  bool any = false;
  std::uint64_t c = p.claim.load(std::memory_order_acquire);
  while ((c >> 32) == j && (c & unit_mask) < units) {
    if (!p.claim.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    any = true;
    // Units left behind: another thread may take them meanwhile.
    if ((c & unit_mask) + 1 < units) wake_one();
    try {
      fn(ctx, static_cast<std::size_t>(c & unit_mask), slot);
    } catch (...) {
      std::lock_guard lock(m_);
      if (!p.error) p.error = std::current_exception();
    }
    if (p.done.fetch_add(1, std::memory_order_acq_rel) + 1 == units) {
      std::lock_guard lock(m_);
      if (caller_waiting_ && waiting_for_ == j) idle_.notify_one();
      return true;
    }
    if (only_one) return true;
    c = p.claim.load(std::memory_order_acquire);
  }
  return any;
}

bool team::stay_awake_locked(job seen, unsigned slot) {
  if (newest_.load(std::memory_order_relaxed) != seen && awake_.load(std::memory_order_relaxed) < awake_max_) {
    awake_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  // Each thread is in asleep_ once at most, and there is room for all.
  assert(asleep_.size() < asleep_.capacity() && std::find(asleep_.begin(), asleep_.end(), slot) == asleep_.end());
  asleep_.push_back(slot);
  sleeping_.store(static_cast<unsigned>(asleep_.size()), std::memory_order_relaxed);
  return false;
}

void team::loop(unsigned slot) {
  if (on_start_) {
    try {
      on_start_();
    } catch (...) {
      // The thread works all the same.
    }
  }
  job seen = 0;        // this thread has claimed all it could of the jobs up to this one
  bool awake = false;  // counted in awake_
  sleeper& me = sleepers_[slot - 1];
  for (;;) {
    struct task {
      job j;
      job_fn fn;
      void* ctx;
      std::uint32_t units;
    } tasks[max_jobs];
    int n = 0;
    job newest = 0;
    {
      std::unique_lock lock(m_);
      if (!awake && !stay_awake_locked(seen, slot)) {
        // Counted awake by the thread that wakes this one.
        me.cv.wait(lock, [&] { return quit_ || me.woken; });
        me.woken = false;
      }
      awake = true;
      if (quit_) return;
      newest = newest_.load(std::memory_order_relaxed);
      // The jobs after `seen`, oldest first; no more than max_jobs of them
      // can still have units to claim. Their places are read under the
      // lock: a job finished meanwhile may have its place taken by another.
      const job count = std::min<job>(newest - seen, max_jobs);
      for (job j = newest - count + 1; j != newest + 1; ++j) {
        const place& p = at(j);
        if ((p.claim.load(std::memory_order_relaxed) >> 32) == j) tasks[n++] = {j, p.fn, p.ctx, p.units};
      }
    }
    for (int i = 0; i < n; ++i) work(tasks[i].j, tasks[i].fn, tasks[i].ctx, tasks[i].units, slot);
    seen = newest;
    // Nothing left to claim: look for a new job if nobody else does, then
    // sleep.
    auto fresh = [&] { return newest_.load(std::memory_order_acquire) != seen; };
    if (fresh()) continue;
    unsigned none = 0;
    if (looking_.compare_exchange_strong(none, 1, std::memory_order_acq_rel)) {
      const bool found = look_for(fresh);
      looking_.store(0, std::memory_order_release);
      if (found) continue;
    }
    // No longer counted awake; the next turn counts it asleep, or awake
    // again for a job started meanwhile.
    {
      std::lock_guard lock(m_);
      awake_.fetch_sub(1, std::memory_order_relaxed);
    }
    awake = false;
  }
}

bool team::help(job j) {
  const job newest = newest_.load(std::memory_order_relaxed);
  for (job k = j + 1; k != newest + 1; ++k) {
    const place& p = at(k);
    if (work(k, p.fn, p.ctx, p.units, 0, true)) return true;
  }
  return false;
}

void team::finish(job j) {
  place& p = at(j);
  // Only this thread writes a job's place, so it reads it without the lock.
  const std::uint32_t units = p.units;
  work(j, p.fn, p.ctx, units, 0);
  auto all_done = [&] { return p.done.load(std::memory_order_acquire) == units; };
  while (!all_done()) {
    if (help(j)) continue;
    if (look_for(all_done)) break;
    std::unique_lock lock(m_);
    caller_waiting_ = true;
    waiting_for_ = j;
    idle_.wait(lock, all_done);
    caller_waiting_ = false;
    break;
  }
  std::exception_ptr error;
  {
    std::lock_guard lock(m_);
    error = std::exchange(p.error, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

void team::finish_quietly(job j) noexcept {
  try {
    finish(j);
  } catch (...) {
    // The job was given up already.
  }
}

}  // namespace huff
