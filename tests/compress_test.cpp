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

}  // namespace
}  // namespace huff
