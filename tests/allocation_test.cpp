// SPDX-License-Identifier: MIT
// What the codec allocates, seen through operator new, which this program
// replaces to count allocations and to make them fail: options out of range
// are refused before anything is allocated, the memory a call takes does not
// grow with the threads asked for, and memory running out is HUFF_NO_MEMORY
// from the buffer calls and both contexts, which then work again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "huff/codec.h"
#include "huff/huff.h"
#include "test_data.h"

namespace {

std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> allocated{0};
// Allocations of this many bytes or more fail.
std::atomic<std::size_t> fail_from{SIZE_MAX};

void* allocate(std::size_t n) noexcept {
  if (n >= fail_from.load(std::memory_order_relaxed)) return nullptr;
  allocations.fetch_add(1, std::memory_order_relaxed);
  allocated.fetch_add(n, std::memory_order_relaxed);
  return std::malloc(n > 0 ? n : 1);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// Under AddressSanitizer, an allocation the address space cannot hold fails
// as it does without it, rather than ending the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace huff {
namespace {

using testing::bytes;

// Allocations made while it lives fail from `bytes` bytes up.
struct failing_from {
  explicit failing_from(std::size_t n) { fail_from = n; }
  ~failing_from() { fail_from = SIZE_MAX; }
  failing_from(const failing_from&) = delete;
  failing_from& operator=(const failing_from&) = delete;
};

int read_all(void* context, void* buf, size_t capacity, size_t* got) {
  auto* in = static_cast<memory_source*>(context);
  *got = in->read(static_cast<std::uint8_t*>(buf), capacity);
  return 0;
}

int write_nowhere(void*, const void*, size_t) { return 0; }

TEST(Allocation, ThreadsAboveTheMostAreRefusedBeforeAnyAllocation) {
  huff_options opt;
  huff_options_init(&opt);
  opt.threads = HUFF_MAX_THREADS + 1;
  const char abc[] = "abc";
  void* out = nullptr;
  std::size_t n = 0;
  huff_status s = HUFF_OK;
  const std::size_t before = allocations;
  EXPECT_EQ(huff_compress(abc, 3, &out, &n, &opt), HUFF_BAD_ARGUMENT);
  EXPECT_EQ(huff_decompress(abc, 3, &out, &n, &opt), HUFF_BAD_ARGUMENT);
  EXPECT_EQ(huff_compressor_create_ex(&opt, &s), nullptr);
  EXPECT_EQ(s, HUFF_BAD_ARGUMENT);
  EXPECT_EQ(huff_decompressor_create_ex(&opt, &s), nullptr);
  EXPECT_EQ(s, HUFF_BAD_ARGUMENT);
  EXPECT_EQ(allocations - before, 0u);

  // C++: only the exception's text.
  options o;
  o.threads = 4000000000u;
  const std::size_t bytes_before = allocated;
  EXPECT_THROW(compressor{o}, std::invalid_argument);
  EXPECT_THROW(decompressor{o}, std::invalid_argument);
  EXPECT_LT(allocated - bytes_before, 1024u);
}

// The threads asked for cost nothing until they start: a small input starts
// none, and no more start than the cores can run.
TEST(Allocation, MemoryDoesNotGrowWithTheThreadsAskedFor) {
  const bytes in = testing::to_bytes("abracadabra");
  auto bytes_taken = [&](unsigned threads) {
    options opt;
    opt.threads = threads;
    const std::size_t before = allocated;
    EXPECT_EQ(decompress_buffer(compress_buffer(in, opt), opt), in);
    return allocated - before;
  };
  const std::size_t one = bytes_taken(1);
  const std::size_t most = bytes_taken(max_threads);
  EXPECT_LT(most, one + (1u << 20)) << one;
}

TEST(Allocation, NoMemoryFromTheBufferCalls) {
  // One byte value, 2^62 of it: an archive of a few bytes whose restore
  // needs more than the address space.
  const std::string huge = std::to_string(std::uint64_t{1} << 62) + " 1a";
  bytes arc = testing::to_bytes(huge);
  arc.push_back(0);
  arc.push_back(0);
  void* out = nullptr;
  std::size_t n = 0;
  char message[HUFF_MESSAGE_SIZE];
  EXPECT_EQ(huff_decompress_ex(arc.data(), arc.size(), &out, &n, nullptr, message, sizeof message), HUFF_NO_MEMORY);
  EXPECT_STREQ(message, "cannot allocate memory");
  EXPECT_EQ(out, nullptr);
  EXPECT_THROW(decompress_buffer(arc), std::bad_alloc);
  huff_info info;
  huff_info_init(&info);
  EXPECT_EQ(huff_read_info(arc.data(), arc.size(), &info), HUFF_OK);
  EXPECT_EQ(info.length, std::uint64_t{1} << 62);

  {
    const failing_from all(0);
    EXPECT_EQ(huff_compress("abc", 3, &out, &n, nullptr), HUFF_NO_MEMORY);
    EXPECT_EQ(huff_decompress(arc.data(), arc.size(), &out, &n, nullptr), HUFF_NO_MEMORY);
  }
  EXPECT_EQ(huff_compress("abc", 3, &out, &n, nullptr), HUFF_OK);
  huff_free(out);
}

TEST(Allocation, NoMemoryFromTheContexts) {
  huff_status s = HUFF_OK;
  {
    const failing_from all(0);
    EXPECT_EQ(huff_compressor_create_ex(nullptr, &s), nullptr);
    EXPECT_EQ(s, HUFF_NO_MEMORY);
    EXPECT_EQ(huff_decompressor_create_ex(nullptr, &s), nullptr);
    EXPECT_EQ(s, HUFF_NO_MEMORY);
  }
  huff_compressor* c = huff_compressor_create(nullptr);
  huff_decompressor* d = huff_decompressor_create(nullptr);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(d, nullptr);
  const bytes text = testing::text_sample(100000, 3);
  const bytes arc = compress_buffer(text);
  for (int round = 0; round < 2; ++round) {
    // The compressor's read buffers and the decompressor's read window are
    // hundreds of KiB: the first round has no memory for them.
    const bool failing = round == 0;
    const huff_status want = failing ? HUFF_NO_MEMORY : HUFF_OK;
    memory_source counted(text.data(), text.size()), encoded(text.data(), text.size());
    memory_source archive(arc.data(), arc.size());
    fail_from = failing ? 64 << 10 : SIZE_MAX;
    const huff_status counting = huff_compressor_count(c, read_all, &counted);
    const huff_status header = huff_decompressor_read_header(d, read_all, &archive, nullptr);
    fail_from = SIZE_MAX;
    EXPECT_EQ(counting, want);
    EXPECT_EQ(header, want);
    EXPECT_STREQ(huff_compressor_message(c), failing ? "cannot allocate memory" : "");
    EXPECT_STREQ(huff_decompressor_message(d), failing ? "cannot allocate memory" : "");
    if (!failing) {
      EXPECT_EQ(huff_compressor_encode(c, read_all, &encoded, write_nowhere, nullptr), HUFF_OK);
      EXPECT_EQ(huff_decompressor_decode(d, write_nowhere, nullptr), HUFF_OK);
    }
  }
  huff_compressor_free(c);
  huff_decompressor_free(d);
}

}  // namespace
}  // namespace huff
