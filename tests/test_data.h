// SPDX-License-Identifier: MIT
// Samples shared by the tests and the benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "bits.h"
#include "huff/stream.h"

namespace huff::testing {

using bytes = std::vector<std::uint8_t>;

bytes to_bytes(std::string_view s);
bytes from_hex(std::string_view hex);  // spaces and '|' are ignored
std::string to_hex(const bytes& b);

// An input and the exact archive the compressor makes of it.
struct golden {
  const char* name;
  bytes input;
  bytes archive;
};
inline void PrintTo(const golden& g, std::ostream* os) { *os << g.name; }
const std::vector<golden>& golden_table();

// How another writer may lay out an archive of the same code: the table in
// another order, the header's numbers in another form "%d" reads the same.
enum class table_order { by_value, by_length, by_length_descending, shuffled };
struct layout {
  table_order order = table_order::by_value;
  std::uint64_t seed = 0;   // for shuffled
  std::string length_text;  // the length field as written; empty: plain
  std::string chnum_text;   // from after the separator to the table; empty: plain
};
// The archive of `input`, with this program's code, laid out that way.
bytes write_archive(const bytes& input, const layout& how);

// Archives that other writers make, which must restore to their input.
const std::vector<golden>& archives_written_another_way();

// A case name as a test name: letters and digits, '_' for the rest.
std::string test_name(std::string_view name);

// The corpus committed with the tests (tests/corpus).
std::filesystem::path corpus_dir();
// A larger corpus this machine may have (HUFF_CORPUS_DIR), or an empty path.
std::filesystem::path extra_corpus_dir();
// Every file of both, sorted; never empty (a missing committed corpus throws).
std::vector<std::filesystem::path> corpus_files();
bytes read_file(const std::filesystem::path& p);

// Deterministic pseudo-random generator for test inputs.
struct rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// Byte values 0 .. symbols-1 with Fibonacci counts (1, 1, 2, 3, 5, ...), in
// shuffled order: the counts that give the longest codes for their total.
bytes fibonacci_sample(int symbols, std::uint64_t seed);

// Text-like sample data of n bytes (skewed letters, spaces, digits).
bytes text_sample(std::size_t n, std::uint64_t seed = 1);

// A source that hands out a few bytes at a time moves the read window often.
class trickle_source final : public source {
 public:
  explicit trickle_source(const bytes& b) : data_(b) {}
  std::size_t read(std::uint8_t* buf, std::size_t n) override {
    n = std::min({n, data_.size() - pos_, 1 + (step_++ * 7919) % 100000});
    std::copy_n(data_.begin() + static_cast<long>(pos_), n, buf);
    pos_ += n;
    return n;
  }

 private:
  const bytes& data_;
  std::size_t pos_ = 0, step_ = 0;
};

}  // namespace huff::testing
