// SPDX-License-Identifier: MIT
#include "compress.h"

#include <gtest/gtest.h>

#include "test_data.h"

namespace huff {
namespace {

using testing::fibonacci_counts;
using testing::bytes;

class Golden : public ::testing::TestWithParam<testing::golden> {};

TEST_P(Golden, CompressesToTheseBytes) {
  const testing::golden& g = GetParam();
  EXPECT_EQ(testing::to_hex(compress_buffer(g.input)), testing::to_hex(g.archive));
}

// The size the command line has the file system set aside before writing
// an archive: exact, since room past the end would stay allocated.
TEST_P(Golden, ArchiveSizeIsKnownBeforeEncoding) {
  const testing::golden& g = GetParam();
  counts mas{};
  count_bytes(g.input.data(), g.input.size(), mas);
  const code_table codemas = make_code_table(mas);
  EXPECT_EQ(archive_size(write_header(mas, codemas), mas, codemas), g.archive.size());
}

INSTANTIATE_TEST_SUITE_P(Table, Golden, ::testing::ValuesIn(testing::golden_table()),
                         [](const auto& param_info) { return testing::test_name(param_info.param.name); });

TEST(Compress, AllByteValuesOnce) {
  bytes in(256);
  for (std::size_t i = 0; i < 256; ++i) in[i] = static_cast<std::uint8_t>(i);
  const bytes out = compress_buffer(in);
  ASSERT_EQ(out.size(), 2824u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 7), "256 256");
  // Entry of 0x00 first, then 0x01; each: symbol, 8, eight code characters.
  EXPECT_EQ(std::string(out.begin() + 7, out.begin() + 17), std::string("\x00\x08"
                                                                        "10101010",
                                                                        10));
  EXPECT_EQ(std::string(out.begin() + 17, out.begin() + 27), std::string("\x01\x08"
                                                                         "10101011",
                                                                         10));
  EXPECT_EQ(std::string(out.end() - 267, out.end() - 257), std::string("\xFF\x08"
                                                                       "01010101",
                                                                       10));
  // Data: each byte's code as one whole byte, then the final 0x00.
  EXPECT_EQ(out[7 + 2560], 0xAA);
  EXPECT_EQ(out[7 + 2560 + 1], 0xAB);
  EXPECT_EQ(out[7 + 2560 + 255], 0x55);
  EXPECT_EQ(out.back(), 0x00);
}

TEST(Compress, RepeatedRunsGiveIdenticalArchives) {
  const bytes in = testing::text_sample(100000, 3);
  EXPECT_EQ(compress_buffer(in), compress_buffer(in));
}

// Chunked encoding gives the bytes of one call, whatever the chunk sizes.
TEST(Compress, ChunkBoundariesDoNotChangeTheArchive) {
  const bytes in = testing::text_sample(50000, 4);
  const bytes whole = compress_buffer(in);
  counts mas{};
  count_bytes(in.data(), in.size(), mas);
  const code_table codemas = make_code_table(mas);
  for (std::size_t chunk : {1u, 3u, 7u, 64u, 4099u}) {
    const std::string head = write_header(mas, codemas);
    bytes out(head.begin(), head.end());
    encoder enc(mas, codemas);
    for (std::size_t at = 0; at < in.size(); at += chunk)
      enc.encode(in.data() + at, std::min(chunk, in.size() - at), out);
    EXPECT_EQ(enc.bits(), total_bits(mas, codemas));
    enc.finish(out);
    EXPECT_EQ(out, whole) << "chunk " << chunk;
  }
}

// A call whose packed bytes would not fit one scratch buffer is packed in
// slices (on 32-bit machines its worst-case size does not even fit size_t):
// the bytes are those of calls a slice or less apart. With codes of up to 56
// bits and, on the one-at-a-time path, 89 bits.
TEST(Compress, CallsLongerThanAScratchSliceGiveTheSameBytes) {
  for (std::size_t symbols : {57u, 90u}) {
    const counts mas = fibonacci_counts(symbols);
    const code_table codemas = make_code_table(mas);
    testing::rng r{symbols};
    // Mostly the most frequent symbol, every code now and then.
    bytes in(10u << 20, static_cast<std::uint8_t>(symbols - 1));
    for (std::size_t i = 0; i < in.size(); i += 1 + static_cast<std::size_t>(r.next() % 16))
      in[i] = static_cast<std::uint8_t>(r.next() % symbols);
    bytes whole, pieces;
    encoder one(mas, codemas), many(mas, codemas);
    one.encode(in.data(), in.size(), whole);
    one.finish(whole);
    constexpr std::size_t chunk = 1 << 20;
    for (std::size_t at = 0; at < in.size(); at += chunk) many.encode(in.data() + at, chunk, pieces);
    many.finish(pieces);
    EXPECT_FALSE(one.saw_uncoded());
    EXPECT_TRUE(whole == pieces) << symbols << " symbols";
  }
}

// Codes of every length class: the one-, two-, three- and four-per-flush
// loops and codes over 56 bits, which only Fibonacci-like counts give.
TEST(Compress, EncoderMatchesCodeStringsForEveryCodeLength) {
  for (std::size_t symbols : {3u, 12u, 16u, 20u, 24u, 30u, 40u, 70u}) {
    const counts mas = fibonacci_counts(symbols);
    const code_table codemas = make_code_table(mas);
    // A short input that uses every symbol (the counts only shape the code).
    bytes in;
    for (std::size_t s = 0; s < symbols; ++s) in.push_back(static_cast<std::uint8_t>(symbols - 1 - s));
    for (int rep = 0; rep < 5; ++rep) in.insert(in.end(), in.begin(), in.begin() + static_cast<long>(symbols));
    std::string bits;
    for (std::uint8_t c : in) bits += codemas[c];
    const bytes expected = testing::pack_bits(bits);
    bytes out;
    encoder enc(mas, codemas);
    enc.encode(in.data(), in.size(), out);
    enc.finish(out);
    EXPECT_EQ(out, expected) << symbols << " symbols";
  }
}

TEST(Compress, EncoderFlagsByteValuesWithoutACode) {
  counts mas{};
  mas['a'] = 3;
  mas['b'] = 1;
  const code_table codemas = make_code_table(mas);
  bytes out;
  encoder enc(mas, codemas);
  enc.encode(testing::to_bytes("abab").data(), 4, out);
  EXPECT_FALSE(enc.saw_uncoded());
  enc.encode(testing::to_bytes("c").data(), 1, out);
  EXPECT_TRUE(enc.saw_uncoded());

  counts one{};
  one['q'] = 5;
  encoder single(one, make_code_table(one));
  single.encode(testing::to_bytes("qqqq").data(), 4, out);
  EXPECT_FALSE(single.saw_uncoded());
  single.encode(testing::to_bytes("qr").data(), 2, out);
  EXPECT_TRUE(single.saw_uncoded());
}

// Large calls go through the table of code pairs; a byte without a code is
// caught wherever it sits: in either pair of a round or in the tail.
TEST(Compress, PairTableFlagsByteValuesWithoutACode) {
  const bytes in = testing::text_sample((1 << 15) + 5, 5);
  counts mas{};
  count_bytes(in.data(), in.size(), mas);
  ASSERT_EQ(mas[0], 0u);
  const code_table codemas = make_code_table(mas);
  bytes out;
  encoder good(mas, codemas);
  good.encode(in.data(), in.size(), out);
  EXPECT_FALSE(good.saw_uncoded());
  for (std::size_t at : {std::size_t{0}, std::size_t{3}, std::size_t{6}, std::size_t{12345}, in.size() - 1}) {
    bytes bad = in;
    bad[at] = 0;
    encoder enc(mas, codemas);
    enc.encode(bad.data(), bad.size(), out);
    EXPECT_TRUE(enc.saw_uncoded()) << at;
  }
}

// The data field of `in` as the code strings spell it.
bytes expected_field(const bytes& in, const code_table& codemas) {
  std::string bits;
  for (std::uint8_t c : in) bits += codemas[c];
  return testing::pack_bits(bits);
}

// Large inputs go through the pair loop in rounds of four pairs of codes,
// stepping down to three and two where a batch finds them too long and back
// up after a wait; pairs over 22 bits go one code at a time. Each case, on
// every variant, gives the bytes of the code strings.
TEST(Compress, PairLoopGivesTheCodeStringsInEveryRoundSize) {
  // Byte values 0-2 common (codes of 1-3 bits), 3-255 rare (codes of 10
  // and 11 bits: two make a pair of up to 22 bits, three pairs pass 56).
  counts skewed{};
  skewed[0] = 1 << 14;
  skewed[1] = 1 << 13;
  skewed[2] = 1 << 12;
  for (std::size_t v = 3; v < table_size; ++v) skewed[v] = 1;
  testing::rng r{11};
  auto common = [&](std::size_t n) {
    bytes b(n);
    for (auto& c : b) c = static_cast<std::uint8_t>(r.next() % 3);
    return b;
  };
  auto rare = [&](std::size_t n) {
    bytes b(n);
    for (auto& c : b) c = static_cast<std::uint8_t>(3 + r.next() % 253);
    return b;
  };
  auto join = [](std::initializer_list<bytes> parts) {
    bytes b;
    for (const bytes& part : parts) b.insert(b.end(), part.begin(), part.end());
    return b;
  };
  struct case_t {
    const char* name;
    counts mas;
    bytes in;
  };
  const counts fib = fibonacci_counts(30);  // codes of up to 29 bits
  bytes fib_in(100000);
  for (auto& c : fib_in) c = static_cast<std::uint8_t>(r.next() % 2 == 0 ? 29 - r.next() % 4 : r.next() % 30);
  const case_t cases[] = {
      {"short codes: four pairs a round", skewed, common(100003)},
      {"long codes: down to two pairs and back up", skewed,
       join({common(20000), rare(70001), common(300000), rare(9), common(50000)})},
      {"short and long in turn, batch by batch", skewed,
       join({rare(5000), common(3000), rare(4100), common(9000), rare(100), common(40000)})},
      {"codes over 22 bits: a code at a time", fib, fib_in},
  };
  for (const case_t& c : cases) {
    const code_table codemas = make_code_table(c.mas);
    const bytes expected = expected_field(c.in, codemas);
    for (const cpu_variant v : cpu_variants()) {
      bytes out;
      encoder enc(c.mas, codemas, nullptr, v);
      enc.encode(c.in.data(), c.in.size(), out);
      enc.finish(out);
      EXPECT_FALSE(enc.saw_uncoded()) << c.name;
      EXPECT_TRUE(out == expected) << c.name << ", variant " << static_cast<int>(v);
    }
  }
}

// A byte without a code is caught in rounds of every size.
TEST(Compress, PairLoopFlagsByteValuesWithoutACodeInEveryRoundSize) {
  counts mas{};
  // As above, byte values 1-3 common, 4-255 rare, 0 without a code.
  for (std::size_t v = 1; v < table_size; ++v) mas[v] = v < 4 ? 1u << (15 - v) : 1;
  const code_table codemas = make_code_table(mas);
  testing::rng r{12};
  // Rare byte values from 40,000 on: the rounds take fewer pairs there.
  bytes in(120000);
  for (std::size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<std::uint8_t>(i < 40000 ? 1 + r.next() % 3 : 4 + r.next() % 252);
  for (const cpu_variant v : cpu_variants()) {
    for (std::size_t at : {std::size_t{5}, std::size_t{39999}, std::size_t{41003}, std::size_t{90001}}) {
      bytes bad = in, out;
      bad[at] = 0;
      encoder enc(mas, codemas, nullptr, v);
      enc.encode(bad.data(), bad.size(), out);
      EXPECT_TRUE(enc.saw_uncoded()) << at << ", variant " << static_cast<int>(v);
    }
  }
}

// Counting by pairs (large inputs), with runs of one byte value counted
// apart, gives the counts of one byte at a time.
TEST(Compress, CountsMatchOneByteAtATime) {
  testing::rng r{13};
  auto noise = [&](std::size_t n) {
    bytes b(n);
    for (auto& c : b) c = static_cast<std::uint8_t>(r.next());
    return b;
  };
  struct case_t {
    const char* name;
    bytes in;
  };
  std::vector<case_t> cases;
  cases.push_back({"small", noise(1000)});
  for (std::size_t n : {(std::size_t{1} << 18) - 1, std::size_t{1} << 18, (std::size_t{1} << 18) + 13})
    cases.push_back({"around the pair table's threshold", noise(n)});
  {
    // Runs of every length around 16 and 32, at every offset from a
    // multiple of 16, and runs broken by their last byte or by their second
    // word.
    bytes b = noise(300001);
    std::size_t at = 0;
    for (std::size_t len = 14; len <= 34 && at + 64 < b.size(); ++len)
      for (std::size_t off = 0; off < 16; ++off, at += 64)
        std::fill_n(b.begin() + static_cast<long>(at + off), len, static_cast<std::uint8_t>(len));
    for (std::size_t k = 0; k < 100; ++k, at += 32) {
      std::fill_n(b.begin() + static_cast<long>(at), 32, std::uint8_t{7});
      b[at + (k % 2 == 0 ? 15 : 8)] = 8;
    }
    cases.push_back({"runs", b});
  }
  cases.push_back({"one byte value", bytes(400000, 0)});
  for (const case_t& c : cases) {
    counts expected{}, got{};
    for (std::uint8_t v : c.in) ++expected[v];
    count_bytes(c.in.data(), c.in.size(), got);
    EXPECT_EQ(got, expected) << c.name << ", " << c.in.size() << " bytes";
  }
}

}  // namespace
}  // namespace huff
