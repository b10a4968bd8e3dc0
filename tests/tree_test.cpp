// SPDX-License-Identifier: MIT
#include "tree.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "compress.h"
#include "test_data.h"

namespace huff {
namespace {

// The merge order written out literally: a table of 256 slots, fully
// re-sorted by adjacent exchanges before every merge. Cubic, but it is the
// definition the fast construction must match code for code.
code_table slot_reference(const counts& mas) {
  // Holds one tree node of the reference: a leaf has a symbol and no children, and a merged node
  // has symbol -1, the two children's pool indexes and the sum of their weights.
  struct ref_node {
    std::uint64_t weight = 0;
    int symbol = -1;
    int left = -1, right = -1;
  };
  // Every node goes into the pool and is never removed, so the children's indexes stay valid
  // throughout; the slots hold pool indexes.
  std::vector<ref_node> pool;
  std::vector<int> slot(256, -1);
  int n = 0;
  // Leaves enter the slots in ascending byte order, so equal weights start out ordered by byte
  // value.
  for (int b = 0; b < 256; ++b) {
    if (mas[static_cast<std::size_t>(b)] == 0) continue;
    pool.push_back({mas[static_cast<std::size_t>(b)], b, -1, -1});
    slot[static_cast<std::size_t>(n++)] = static_cast<int>(pool.size()) - 1;
  }
  // Gives the weight of the node that slot s points to.
  auto w = [&](int s) { return pool[static_cast<std::size_t>(slot[static_cast<std::size_t>(s)])].weight; };
  // There are n-1 merges for n leaves, and each one moves the working end of the table one slot to
  // the left.
  for (int k = 0; k <= n - 2; ++k) {
    const int last = n - 1 - k;
    // Each pass swaps only a strictly lighter slot that sits before a heavier one, so the sort
    // puts the heaviest first and equal weights keep their order; the two lightest end up at
    // `last` and `last - 1`.
    for (int pass = 0; pass < n; ++pass)
      for (int s = 0; s <= n - 2; ++s)
        if (w(s) < w(s + 1)) std::swap(slot[static_cast<std::size_t>(s)], slot[static_cast<std::size_t>(s + 1)]);
    // For example, with a:1 and b:2 the sort gives b, a, so a = leaf a and b = leaf b.
    const int a = slot[static_cast<std::size_t>(last)];
    const int b = slot[static_cast<std::size_t>(last - 1)];
    // The node in slot `last - 1` becomes the left child (code 0) and the one in slot `last` the
    // right child (code 1); in the a:1, b:2 example, b gets "0" and a gets "1".
    pool.push_back({pool[static_cast<std::size_t>(a)].weight + pool[static_cast<std::size_t>(b)].weight, -1, b, a});
    // The merged node takes the last slot.
    slot[static_cast<std::size_t>(last)] = static_cast<int>(pool.size()) - 1;
  }
  code_table codes;
  // With no symbols present, every code stays empty.
  if (n == 0) return codes;
  struct walker {
    std::vector<ref_node>& pool;
    code_table& codes;
    // Appends 0 for each left branch and 1 for each right branch; when n is 1, the only leaf is
    // the root and keeps the empty code.
    void go(int i, const std::string& code) {
      const ref_node& r = pool[static_cast<std::size_t>(i)];
      if (r.left < 0) {
        codes[static_cast<std::size_t>(r.symbol)] = code;
        return;
      }
      go(r.left, code + "0");
      go(r.right, code + "1");
    }
  };
  // The root is the node of the last round, or the only leaf.
  walker{pool, codes}.go(n == 1 ? slot[0] : static_cast<int>(pool.size()) - 1, "");
  return codes;
}

// Byte values that are missing from the map get a count of zero.
counts counts_of(const std::map<int, std::uint64_t>& m) {
  counts mas{};
  for (auto [b, c] : m) mas[static_cast<std::size_t>(b)] = c;
  return mas;
}

// Expected codes for the bytes listed; every byte value that is not listed must get an empty code.
struct code_case {
  const char* name;
  std::map<int, std::uint64_t> counts;
  std::map<int, std::string> codes;
};
// Lets gtest show a failing case by its name instead of its bytes.
void PrintTo(const code_case& c, std::ostream* os) { *os << c.name; }

class CodeTable : public ::testing::TestWithParam<code_case> {};

TEST_P(CodeTable, GivesTheseCodes) {
  const code_case& c = GetParam();
  const code_table codes = make_code_table(counts_of(c.counts));
  // Checks all 256 byte values, so an absent byte that got a code also fails.
  for (int b = 0; b < 256; ++b) {
    const auto it = c.codes.find(b);
    EXPECT_EQ(codes[static_cast<std::size_t>(b)], it == c.codes.end() ? "" : it->second) << "byte " << b;
  }
}

// Test names come from each case's name through testing::test_name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodeTable,
    ::testing::Values(code_case{"a5b2c1d1",
                                {{'a', 5}, {'b', 2}, {'c', 1}, {'d', 1}},
                                {{'a', "0"}, {'b', "10"}, {'c', "110"}, {'d', "111"}}},
                      code_case{"abc", {{'a', 1}, {'b', 1}, {'c', 1}}, {{'a', "1"}, {'b', "00"}, {'c', "01"}}},
                      code_case{"abcd",
                                {{'a', 1}, {'b', 1}, {'c', 1}, {'d', 1}},
                                {{'a', "10"}, {'b', "11"}, {'c', "00"}, {'d', "01"}}},
                      code_case{"wxyz",
                                {{'w', 2}, {'x', 3}, {'y', 3}, {'z', 2}},
                                {{'x', "00"}, {'y', "01"}, {'w', "10"}, {'z', "11"}}},
                      code_case{"a1b2", {{'a', 1}, {'b', 2}}, {{'b', "0"}, {'a', "1"}}},
                      code_case{"q alone", {{'q', 7}}, {}}, code_case{"nothing", {}, {}},
                      code_case{"abracadabra",
                                {{'a', 5}, {'b', 2}, {'c', 1}, {'d', 1}, {'r', 2}},
                                {{'a', "1"}, {'b', "01"}, {'r', "000"}, {'c', "0010"}, {'d', "0011"}}}),
    [](const auto& param_info) { return testing::test_name(param_info.param.name); });

TEST(CodeTable, FibonacciCountsGiveTheDeepestTree) {
  // With Fibonacci counts, each merged weight is heavier than the next leaf, so each symbol sits
  // one level deeper than the next heavier one.
  const std::uint64_t fib[16] = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987};
  counts mas{};
  for (int b = 0; b < 16; ++b) mas[static_cast<std::size_t>(b)] = fib[b];
  const code_table codes = make_code_table(mas);
  // The two lightest symbols share the deepest level, 15, and the heaviest symbol gets length 1.
  const std::size_t lengths[16] = {15, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  for (std::size_t b = 0; b < 16; ++b) EXPECT_EQ(codes[b].size(), lengths[b]) << b;
  EXPECT_EQ(codes[0x0F], "1");
  EXPECT_EQ(codes[0x0E], "01");
  EXPECT_EQ(codes[0x02], std::string(14, '0'));
  EXPECT_EQ(codes[0x00], std::string(13, '0') + "10");
  EXPECT_EQ(codes[0x01], std::string(13, '0') + "11");
}

TEST(CodeTable, AllByteValuesOnce) {
  counts mas{};
  mas.fill(1);
  // With 256 equal counts, the tree is balanced and every code has 8 bits.
  const code_table codes = make_code_table(mas);
  for (const std::string& c : codes) EXPECT_EQ(c.size(), 8u);
  EXPECT_EQ(codes[0x00], "10101010");
  EXPECT_EQ(codes[0x01], "10101011");
  EXPECT_EQ(codes[0x02], "10101000");
  EXPECT_EQ(codes[0xFE], "01010100");
  EXPECT_EQ(codes[0xFF], "01010101");
}

// The list construction against the literal slot procedure, over tables
// made to hit the tie-breaks: few distinct weights, ones, twos, all 256
// values, Fibonacci runs, and large counts.
TEST(CodeTable, MatchesTheSlotProcedure) {
  // A fixed seed makes each round reproducible from its number alone.
  testing::rng r{12345};
  const std::uint64_t fib[] = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597, 2584};
  for (int round = 0; round < 400; ++round) {
    counts mas{};
    const int kind = round % 8;
    // Kind 0 uses one value, kind 1 uses two and kind 2 uses all 256; for the other kinds, random
    // draws may repeat a value, so fewer values can end up present.
    const int present = kind == 0 ? 1 : kind == 1 ? 2 : kind == 2 ? 256 : 1 + static_cast<int>(r.next() % 256);
    for (int i = 0; i < present; ++i) {
      const std::size_t b = present == 256 ? static_cast<std::size_t>(i) : r.next() % 256;
      std::uint64_t c;
      switch (kind) {
        case 3:
          c = 1 + r.next() % 3;
          break;  // many ties
        case 4:
          c = fib[r.next() % 18];
          break;  // Fibonacci counts
        case 5:
          c = 1;
          break;  // all equal
        case 6:
          c = 1 + (r.next() % 1000000000000ull);
          break;  // large counts
        default:
          c = 1 + r.next() % 50;
          break;
      }
      mas[b] = c;
    }
    // Rounds 7, 57, ..., 357 are replaced by Fibonacci counts on values 100 to 117.
    if (round % 50 == 7) {
      // Fibonacci counts over consecutive values: one code per depth.
      mas = {};
      for (std::size_t b = 0; b < 18; ++b) mas[b + 100] = fib[b];
    }
    // ASSERT stops at the first round that differs, and reports that round.
    ASSERT_EQ(make_code_table(mas), slot_reference(mas)) << "round " << round;
  }
}

TEST(CodeTable, DeepestTreeOfSixtyFourBitCountsFitsTheFormat) {
  // Fibonacci counts up to the largest that a 64-bit total allows.
  counts mas = testing::fibonacci_counts(92);
  std::uint64_t total = 0;
  for (std::uint64_t& c : mas) {
    // Any count that would bring the running total to 2^62 or more is set to zero, so the total
    // stays below 2^62.
    if (total + c >= (std::uint64_t{1} << 62)) c = 0;
    total += c;
  }
  const code_table codes = make_code_table(mas);
  std::size_t longest = 0;
  for (const std::string& c : codes) longest = std::max(longest, c.size());
  // The longest code must be longer than 56 bits and at most 255 bits.
  EXPECT_GT(longest, 56u);  // past the encoder's one-piece codes
  EXPECT_LE(longest, 255u);
  // The deep tree must also match the reference code for code.
  EXPECT_EQ(codes, slot_reference(mas));
}

}  // namespace
}  // namespace huff
