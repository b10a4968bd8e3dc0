// SPDX-License-Identifier: MIT
#include "decompress.h"

#include <gtest/gtest.h>

#include "compress.h"
#include "huff/error.h"
#include "test_data.h"

namespace huff {
namespace {

using testing::bytes;
using testing::from_hex;
using testing::to_bytes;

bytes round_trip(const bytes& in) { return decompress_buffer(compress_buffer(in)); }

TEST(Decompress, RestoresEveryGoldenArchive) {
  for (const testing::golden& g : testing::golden_table()) EXPECT_EQ(decompress_buffer(g.archive), g.input) << g.name;
}

// The smallest byte value is a digit, so it follows chnum's digits directly.
TEST(Decompress, ArchivesWhoseFirstSymbolIsADigit) {
  std::vector<bytes> inputs;
  for (char d = '0'; d <= '9'; ++d) {
    inputs.push_back(bytes(1, static_cast<std::uint8_t>(d)));
    inputs.push_back(bytes(1000, static_cast<std::uint8_t>(d)));
    inputs.push_back(to_bytes(std::string(1, d) + "z"));
  }
  inputs.push_back(to_bytes("0123"));
  inputs.push_back(to_bytes("1"));
  inputs.push_back(to_bytes("99"));
  inputs.push_back(to_bytes("31415926535897932384626433832795028841971"));
  {
    // Only digits, every digit, skewed counts.
    bytes b;
    for (int i = 0; i < 5000; ++i) b.push_back(static_cast<std::uint8_t>('0' + (i * i + i / 7) % 10));
    inputs.push_back(b);
  }
  {
    // Smallest byte '7', and every value from '7' to 0xFF present: chnum
    // is 201, and "2017" would be read by a greedy parse.
    bytes b;
    for (int v = '7'; v <= 255; ++v)
      for (int rep = 0; rep < 1 + v % 5; ++rep) b.push_back(static_cast<std::uint8_t>(v));
    inputs.push_back(b);
  }
  {
    // chnum of one digit followed by a digit symbol whose code length is
    // itself a digit byte: '0' with a long code.
    bytes b;
    const auto counts = testing::fibonacci_counts(9);
    for (int s = 0; s < 9; ++s) b.insert(b.end(), static_cast<std::size_t>(counts[static_cast<std::size_t>(s)]), static_cast<std::uint8_t>('0' + s));
    inputs.push_back(b);
  }
  for (const bytes& in : inputs) EXPECT_EQ(round_trip(in), in) << testing::to_hex(compress_buffer(in)).substr(0, 60);
}

// Tables in any order, and headers that "%d" reads the same: each restores
// under the reading "%d" gives, or the first shorter one with a valid table.
TEST(Decompress, ArchivesWrittenAnotherWay) {
  for (const testing::golden& g : testing::archives_written_another_way()) {
    EXPECT_EQ(decompress_buffer(g.archive), g.input) << g.name;
    testing::trickle_source src(g.archive);
    vector_sink out;
    decompress_stream(src, out);
    EXPECT_EQ(out.bytes, g.input) << g.name;
  }
}

// Which reading of a digit run is right: the first with a valid table. When
// any reading restores in full, no reading before it has a valid table, so
// the data field never needs to be read a second time.
TEST(Decompress, NoLaterReadingRestoresWhatTheFirstDoesNot) {
  const auto check = [](const bytes& arc, const std::string& what) {
    memory_source src(arc.data(), arc.size());
    input_buffer window(src, read_window);
    std::vector<archive> readings;
    try {
      readings = read_readings(window);
    } catch (const bad_archive&) {
      return;
    }
    for (std::size_t i = 1; i < readings.size(); ++i) {
      const auto data = std::span(arc).subspan(static_cast<std::size_t>(readings[i].data_start));
      EXPECT_THROW(decode_data_simple(readings[i], data), bad_archive) << what << " reading " << i;
    }
  };
  for (const testing::golden& g : testing::archives_written_another_way()) check(g.archive, g.name);
  // Random codes over digits and the bytes around them, written in random
  // orders, with leading zeros, and damaged.
  testing::rng r{42};
  for (int round = 0; round < 1000; ++round) {
    const int symbols = 2 + static_cast<int>(r.next() % 24);
    const int first = static_cast<int>(r.next() % 3) == 0 ? 0 : '0' - static_cast<int>(r.next() % 3);
    bytes in;
    for (int v = 0; v < symbols; ++v)
      in.insert(in.end(), static_cast<std::size_t>(1 + r.next() % (v == 0 ? 40 : 6)),
                static_cast<std::uint8_t>(first + v));
    const testing::layout how{static_cast<testing::table_order>(r.next() % 4), r.next(), "",
                              r.next() % 4 == 0 ? std::string(1, '0').append(std::to_string(symbols)) : ""};
    bytes arc = testing::write_archive(in, how);
    const std::string what = testing::to_hex(arc);
    ASSERT_EQ(decompress_buffer(arc), in) << what;
    check(arc, what);
    arc[static_cast<std::size_t>(r.next() % arc.size())] ^= static_cast<std::uint8_t>(1 + r.next() % 255);
    check(arc, what + " damaged");
  }
}

TEST(Decompress, TextWithDigitsButANonDigitSmallestByte) {
  const bytes in = testing::text_sample(20000, 9);  // has '\n' and ' '
  EXPECT_EQ(round_trip(in), in);
}

struct malformed {
  const char* name;
  bytes archive;
  huff_status failure;
};

struct refusal {
  huff_status code = HUFF_OK;
  std::string what;
};

refusal refusal_of(const bytes& archive) {
  try {
    decompress_buffer(archive);
  } catch (const bad_archive& e) {
    return {e.code(), e.what()};
  }
  return {HUFF_OK, "(restored)"};
}

bytes cat(std::initializer_list<std::string_view> parts) {
  bytes b;
  for (std::string_view p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

const bytes abracadabra = testing::golden_table()[2].archive;

bytes with_last(const bytes& b, std::uint8_t last) {
  bytes c = b;
  c.back() = last;
  return c;
}

bytes without_last(const bytes& b) { return bytes(b.begin(), b.end() - 1); }

const bytes& another_way(std::size_t i) { return testing::archives_written_another_way()[i].archive; }

bytes plus(const bytes& b, std::uint8_t extra) {
  bytes c = b;
  c.push_back(extra);
  return c;
}

TEST(Decompress, RefusesMalformedArchives) {
  using namespace std::string_view_literals;
  const std::vector<malformed> cases = {
      {"empty file", {}, HUFF_HEADER_DAMAGED},
      {"not numbers", to_bytes("abc"), HUFF_NOT_ARCHIVE},
      {"spaces, then not a number", to_bytes(" \n x"), HUFF_NOT_ARCHIVE},
      {"a sign, then not a number", to_bytes("-x"), HUFF_NOT_ARCHIVE},
      {"only white space", to_bytes(" \n "), HUFF_HEADER_DAMAGED},
      {"no chnum", to_bytes("5 "), HUFF_HEADER_DAMAGED},
      {"no data byte", to_bytes("0 0"), HUFF_TRUNCATED},
      {"truncated data", without_last(abracadabra), HUFF_TRUNCATED},
      {"truncated table", bytes(abracadabra.begin(), abracadabra.begin() + 12), HUFF_TRUNCATED},
      {"trailing byte", plus(abracadabra, 0), HUFF_TRAILING_BYTES},
      {"trailing byte after one symbol", to_bytes("4 1a\0\0\0"sv), HUFF_TRAILING_BYTES},
      {"nonzero padding", with_last(abracadabra, 0xA3), HUFF_NONZERO_PADDING},
      {"nonzero final byte", to_bytes("4 1a\0\x01"sv), HUFF_NONZERO_PADDING},
      {"chnum 257", to_bytes("1 257a\0\0"sv), HUFF_COUNT_OUT_OF_RANGE},
      {"negative chnum", to_bytes("1 -1a\0\0"sv), HUFF_COUNT_OUT_OF_RANGE},
      {"negative length", to_bytes("-1 1a\0\0"sv), HUFF_NEGATIVE_LENGTH},
      {"length over 2^63", to_bytes("9223372036854775808 1a\0\0"sv), HUFF_LENGTH_OUT_OF_RANGE},
      {"no table but a length", to_bytes("5 0\0"sv), HUFF_NO_CODE_TABLE},
      {"duplicate symbol",
       cat({"2 2",
            "a\x01"
            "0",
            "a\x01"
            "1",
            "\x40"}),
       HUFF_DUPLICATE_VALUE},
      {"incomplete code",
       cat({"2 2",
            "a\x01"
            "0",
            "b\x02"
            "10",
            "\x40"}),
       HUFF_INCOMPLETE_CODE},
      {"one code of length 1",
       cat({"1 1",
            "a\x01"
            "0",
            "\x00"sv}),
       HUFF_INCOMPLETE_CODE},
      {"equal codes",
       cat({"2 3",
            "a\x01"
            "0",
            "b\x01"
            "1",
            "c\x01"
            "1",
            "\x40"}),
       HUFF_NOT_PREFIX_CODE},
      {"prefix code",
       cat({"2 3",
            "a\x01"
            "0",
            "b\x01"
            "1",
            "c\x02"
            "10",
            "\x40"}),
       HUFF_NOT_PREFIX_CODE},
      {"empty code among others",
       cat({"2 2", "a\x00"sv,
            "b\x01"
            "1",
            "\x40"}),
       HUFF_NOT_PREFIX_CODE},
      {"code character 2",
       cat({"2 2",
            "a\x01"
            "2",
            "b\x01"
            "1",
            "\x40"}),
       HUFF_BAD_CODE_CHARACTER},
      {"lying length",
       cat({"4611686018427387904 2",
            "a\x01"
            "0",
            "b\x01"
            "1",
            "\x55\x00"sv}),
       HUFF_TRUNCATED},
      // A digit run that more than one reading can take: the reason is the
      // one of the reading tried, or of the first table there in full.
      {"digit run, reading of the whole run damaged in its data", with_last(another_way(0), 0x01),
       HUFF_NONZERO_PADDING},
      {"digit run, reading of the whole run cut short", without_last(another_way(0)), HUFF_TRUNCATED},
      {"digit run, shorter reading with a broken table", from_hex("32 20 30 30 30 32 | 35 01 30 | 78 01 32 | 40"),
       HUFF_BAD_CODE_CHARACTER},
      {"digit run, shorter reading with a repeated byte value",
       from_hex("32 20 30 30 30 32 | 35 01 30 | 35 01 31 | 40"), HUFF_DUPLICATE_VALUE},
  };
  for (const malformed& m : cases) {
    const refusal r = refusal_of(m.archive);
    EXPECT_EQ(r.code, m.failure) << m.name << ": " << r.what;
    // The message is the reason's text, with the length for one of them.
    EXPECT_EQ(r.what.rfind(huff_status_name(m.failure), 0), 0u) << m.name << ": " << r.what;
  }
  EXPECT_EQ(refusal_of(to_bytes("5 0\0")).what, "archive has no code table but a length of 5");
}

// Every proper prefix of an archive is refused, whether the data field is
// short enough to be decoded by walking the tree or not (every cut in its
// last bytes, a sample of the others).
TEST(Decompress, EveryTruncationIsRefused) {
  std::vector<bytes> archives;
  for (const testing::golden& g : testing::golden_table()) archives.push_back(g.archive);
  archives.push_back(compress_buffer(testing::text_sample(300, 5)));
  archives.push_back(compress_buffer(testing::text_sample(6000, 5)));
  for (const bytes& a : archives)
    for (std::size_t n = 0; n < a.size(); n += n + 300 < a.size() ? 37 : 1) {
      const bytes cut(a.begin(), a.begin() + static_cast<long>(n));
      EXPECT_THROW(decompress_buffer(cut), bad_archive) << testing::to_hex(a) << " cut at " << n;
    }
}

TEST(Decompress, FastDecoderMatchesTheTreeWalk) {
  std::vector<bytes> inputs = {testing::text_sample(3 << 20, 11), testing::text_sample(1000, 12)};
  // Codes longer than the lookup table and longer than 57 bits.
  inputs.push_back(testing::fibonacci_sample(30, 77));
  for (const bytes& in : inputs) {
    const bytes arc = compress_buffer(in);
    testing::trickle_source src(arc);
    input_buffer window(src, read_window);
    const archive a = read_archive(window);
    const std::size_t data_at = static_cast<std::size_t>(window.offset());
    vector_sink out;
    decode_data(a, window, out);
    EXPECT_EQ(out.bytes, in);
    EXPECT_EQ(decode_data_simple(a, std::span(arc).subspan(data_at)), in);
  }
}

TEST(Decompress, HandMadeCodesWithLongPaths) {
  // A complete code with one code of 255 bits: "1", "01", ..., 254 zeros
  // then "1", and 255 zeros.
  bytes arc = to_bytes("3 256");
  for (int s = 0; s < 256; ++s) {
    arc.push_back(static_cast<std::uint8_t>(s));
    const int len = s == 255 ? 255 : s + 1;
    arc.push_back(static_cast<std::uint8_t>(len));
    for (int i = 0; i < len; ++i) arc.push_back(i == s ? '1' : '0');
  }
  // Symbols 255, 0, 254: 255 zeros, "1", then 254 zeros and "1": 511 bits.
  const bytes data = testing::pack_bits(std::string(255, '0') + "1" + std::string(254, '0') + "1");
  arc.insert(arc.end(), data.begin(), data.end());
  EXPECT_EQ(decompress_buffer(arc), (bytes{255, 0, 254}));
}

}  // namespace
}  // namespace huff
