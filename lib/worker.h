// SPDX-License-Identifier: MIT
// A second thread for the codec's hot loops: one task at a time, handed over
// and waited for by the thread that owns the work. Tasks come in quick
// succession (a block of lanes, a piece of the input), so both sides look for
// the other for a short while before they sleep: waking a sleeping thread
// costs about as much as a small task.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace huff {

class worker {
 public:
  worker() : thread_([this] { loop(); }) {}
  ~worker() {
    {
      std::lock_guard lock(m_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  worker(const worker&) = delete;
  worker& operator=(const worker&) = delete;

  void start(std::function<void()> task) {
    {
      std::lock_guard lock(m_);
      task_ = std::move(task);
      busy_ = true;
    }
    cv_.notify_all();
  }

  // The task has returned (wait() is then immediate).
  bool idle() const { return !busy_.load(std::memory_order_acquire); }

  // Until the task has returned; rethrows what it threw.
  void wait() {
    spin([this] { return !busy_.load(std::memory_order_acquire); });
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return !busy_; });
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  }

 private:
  void loop() {
    // Signals that end the program go to the thread that owns the work: it
    // keeps them blocked while it creates and renames its output file.
    sigset_t ending;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&ending, sig);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::unique_lock lock(m_);
    for (;;) {
      if (!busy_ && !quit_) {
        lock.unlock();
        spin([this] { return busy_.load(std::memory_order_acquire) || quit_.load(std::memory_order_acquire); });
        lock.lock();
      }
      cv_.wait(lock, [this] { return busy_ || quit_; });
      if (quit_) return;
      std::function<void()> task = std::move(task_);
      lock.unlock();
      std::exception_ptr error;
      try {
        task();
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      error_ = error;
      busy_ = false;
      cv_.notify_all();
    }
  }

  // Until done() or for spin_time.
  template <class F>
  static void spin(F done) {
    constexpr auto spin_time = std::chrono::microseconds(200);
    const auto until = std::chrono::steady_clock::now() + spin_time;
    while (!done() && std::chrono::steady_clock::now() < until) relax();
  }

  // A pause between two looks at the other thread. Not a yield: on a
  // virtual machine that is a system call, and the other thread is on
  // another core anyway.
  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::function<void()> task_;
  std::exception_ptr error_;
  // Changed under m_; read without it while spinning.
  std::atomic<bool> busy_ = false;
  std::atomic<bool> quit_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

// A share of work for the thread that hands tasks over, moved by one step
// after each task towards the point where both threads finish together: down
// when the second thread was done first, up when it was still busy.
inline int balance(int share, bool second_done_first, int lo, int hi) {
  return second_done_first ? (share > lo ? share - 1 : lo) : (share < hi ? share + 1 : hi);
}

// The process's second thread, or nullptr on a machine with one core.
inline worker* second_core() {
  static const std::unique_ptr<worker> w(std::thread::hardware_concurrency() >= 2 ? new worker : nullptr);
  return w.get();
}

}  // namespace huff
