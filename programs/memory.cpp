// SPDX-License-Identifier: MIT
#include "memory.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace huffcli {

namespace {

// Enough for an exception, its message and the lines printed after it; small
// enough to come from the heap rather than a mapping of its own, so that
// what is freed is there for the next small allocations.
constexpr std::size_t reserve_bytes = 64 << 10;

std::atomic<void*> reserve{nullptr};

void give_back_reserve() {
  std::free(reserve.exchange(nullptr));
  // Later failures throw as usual.
  std::set_new_handler(nullptr);
  throw std::bad_alloc();
}

}  // namespace

bool reserve_memory() noexcept {
  if (reserve.load() != nullptr) return true;
  void* p = std::malloc(reserve_bytes);
  if (p == nullptr) return false;
  // Touched, so that the pages are really there.
  std::memset(p, 0, reserve_bytes);
  reserve.store(p);
  std::set_new_handler(give_back_reserve);
  return true;
}

void small_thread_stacks() noexcept {
#if defined(__GLIBC__)
  // The codec's threads keep their work in the heap; a few kilobytes of
  // stack would do.
  constexpr std::size_t stack_bytes = std::size_t{512} << 10;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return;
  if (pthread_attr_setstacksize(&attr, stack_bytes) == 0) pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);
#endif
}

}  // namespace huffcli
