// SPDX-License-Identifier: MIT
#include "team.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace huff {

namespace {

// How long a thread looks for what it waits for before it sleeps. Units
// take tens of microseconds, a counting unit about ten; a thread that has
// gone to sleep takes tens of microseconds more to run again (more in a
// virtual machine). Looking for about one counting unit lets the threads
// meet at the end of a piece without sleeping most of the time: whole
// compressions took 0.93x the time and 0.96x the processor time of a 4 us
// look, restores the same.
constexpr auto look_time = std::chrono::microseconds(10);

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

team::team(unsigned threads, std::function<void()> on_start) : on_start_(std::move(on_start)) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  wanted_ = threads - 1;
}

team::~team() {
  {
    std::lock_guard lock(m_);
    quit_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void team::launch() {
  launched_ = true;
  threads_.reserve(wanted_);
  for (unsigned slot = 1; slot <= wanted_; ++slot) {
    try {
      threads_.emplace_back([this, slot] { loop(slot); });
    } catch (const std::system_error&) {
      break;  // the work goes on with fewer
    }
  }
}

void team::start_job(job_fn fn, void* ctx, std::size_t units) {
  if (!launched_ && wanted_ > 0) launch();
  bool notify = false;
  {
    std::lock_guard lock(m_);
    fn_ = fn;
    ctx_ = ctx;
    units_ = static_cast<std::uint32_t>(units);
    error_ = nullptr;
    const std::uint32_t gen = gen_.load(std::memory_order_relaxed) + 1;
    done_.store(0, std::memory_order_relaxed);
    claim_.store(std::uint64_t{gen} << 32, std::memory_order_release);
    gen_.store(gen, std::memory_order_release);
    notify = sleeping_ > 0;
  }
  if (notify) wake_.notify_all();
}

void team::work(std::uint32_t gen, job_fn fn, void* ctx, std::uint32_t units, unsigned slot) {
  std::uint64_t c = claim_.load(std::memory_order_acquire);
  while ((c >> 32) == gen && (c & unit_mask) < units) {
    if (!claim_.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    try {
      fn(ctx, static_cast<std::size_t>(c & unit_mask), slot);
    } catch (...) {
      std::lock_guard lock(m_);
      if (!error_) error_ = std::current_exception();
    }
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == units) {
      std::lock_guard lock(m_);
      if (caller_waiting_) idle_.notify_one();
      return;
    }
    c = claim_.load(std::memory_order_acquire);
  }
}

void team::loop(unsigned slot) {
  if (on_start_) {
    try {
      on_start_();
    } catch (...) {
      // The thread works all the same.
    }
  }
  std::uint32_t seen = 0;
  for (;;) {
    look_for([&] { return gen_.load(std::memory_order_acquire) != seen; });
    job_fn fn = nullptr;
    void* ctx = nullptr;
    std::uint32_t units = 0;
    {
      std::unique_lock lock(m_);
      if (gen_.load(std::memory_order_relaxed) == seen && !quit_) {
        ++sleeping_;
        wake_.wait(lock, [&] { return quit_ || gen_.load(std::memory_order_relaxed) != seen; });
        --sleeping_;
      }
      if (quit_) return;
      seen = gen_.load(std::memory_order_relaxed);
      fn = fn_;
      ctx = ctx_;
      units = units_;
    }
    work(seen, fn, ctx, units, slot);
  }
}

void team::finish() {
  std::uint32_t gen = 0;
  job_fn fn = nullptr;
  void* ctx = nullptr;
  std::uint32_t units = 0;
  {
    std::lock_guard lock(m_);
    gen = gen_.load(std::memory_order_relaxed);
    fn = fn_;
    ctx = ctx_;
    units = units_;
  }
  work(gen, fn, ctx, units, 0);
  auto all_done = [&] { return done_.load(std::memory_order_acquire) == units; };
  std::exception_ptr error;
  {
    if (!look_for(all_done)) {
      std::unique_lock lock(m_);
      caller_waiting_ = true;
      idle_.wait(lock, all_done);
      caller_waiting_ = false;
    }
    std::lock_guard lock(m_);
    error = std::exchange(error_, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

void team::finish_quietly() noexcept {
  try {
    finish();
  } catch (...) {
    // The job was given up already.
  }
}

}  // namespace huff
