// SPDX-License-Identifier: MIT
// The C interface against the C++ one: the same archives and restored bytes,
// the same reasons; and the one table of reasons against doc/format.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "huff/codec.h"
#include "huff/huff.h"
#include "test_data.h"

namespace huff {
namespace {

using testing::bytes;

struct c_buffer {
  huff_status status = HUFF_OK;
  bytes data;
};

// One buffer call of the C interface, its result copied and freed.
c_buffer c_call(huff_status (*call)(const void*, size_t, void**, size_t*, const huff_options*), const bytes& in,
                unsigned threads) {
  huff_options opt;
  huff_options_init(&opt);
  opt.threads = threads;
  void* out = nullptr;
  std::size_t n = 0;
  c_buffer r;
  r.status = call(in.data(), in.size(), &out, &n, &opt);
  if (out != nullptr) r.data.assign(static_cast<std::uint8_t*>(out), static_cast<std::uint8_t*>(out) + n);
  huff_free(out);
  return r;
}

c_buffer c_compress(const bytes& in, unsigned threads) { return c_call(huff_compress, in, threads); }
c_buffer c_decompress(const bytes& in, unsigned threads) { return c_call(huff_decompress, in, threads); }

TEST(CInterface, SameArchivesAsCpp) {
  std::vector<bytes> inputs;
  for (const testing::golden& g : testing::golden_table()) inputs.push_back(g.input);
  inputs.push_back(testing::text_sample(3 << 20, 21));
  inputs.push_back(testing::fibonacci_sample(30, 5));
  for (const auto& f : testing::corpus_files())
    if (std::filesystem::file_size(f) <= (3u << 20)) inputs.push_back(testing::read_file(f));
  for (const bytes& in : inputs)
    for (unsigned threads : {1u, 2u}) {
      const bytes arc = compress_buffer(in);
      const c_buffer c = c_compress(in, threads);
      ASSERT_EQ(c.status, HUFF_OK);
      ASSERT_EQ(c.data, arc) << in.size() << " bytes, " << threads << " threads";
      const c_buffer d = c_decompress(arc, threads);
      ASSERT_EQ(d.status, HUFF_OK);
      ASSERT_EQ(d.data, in);
    }
}

// A read callback over bytes in memory.
struct memory_reader {
  const bytes& b;
  std::size_t at;
};
int read_bytes(void* context, void* buf, size_t capacity, size_t* got) {
  auto* r = static_cast<memory_reader*>(context);
  const std::size_t n = std::min(capacity, r->b.size() - r->at);
  if (n > 0) std::memcpy(buf, r->b.data() + r->at, n);
  r->at += n;
  *got = n;
  return 0;
}

// Each refusal is the same reason in both interfaces, for every cut and a
// sample of damaged bytes of a few archives.
TEST(CInterface, SameReasonsAsCpp) {
  std::vector<bytes> damaged;
  for (const testing::golden& g : testing::golden_table()) {
    for (std::size_t n = 0; n < g.archive.size(); ++n)
      damaged.emplace_back(g.archive.begin(), g.archive.begin() + static_cast<long>(n));
    for (std::size_t i = 0; i < g.archive.size(); ++i)
      for (int x : {0x01, 0x10, 0x80}) {
        bytes b = g.archive;
        b[i] = static_cast<std::uint8_t>(b[i] ^ x);
        damaged.push_back(b);
      }
  }
  int refused = 0;
  for (const bytes& b : damaged) {
    huff_status cpp = HUFF_OK;
    bytes restored;
    try {
      restored = decompress_buffer(b);
    } catch (const bad_archive& e) {
      cpp = e.code();
      EXPECT_TRUE(huff_status_is_refusal(cpp)) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(huff_status_name(cpp), 0), 0u) << e.what();
    }
    const c_buffer c = c_decompress(b, 1);
    EXPECT_EQ(c.status, cpp) << testing::to_hex(b);
    if (cpp == HUFF_OK) {
      EXPECT_EQ(c.data, restored);
    }
    // Into the caller's memory, with room for the length where it is small.
    huff_decompressor* d = huff_decompressor_create(nullptr);
    memory_reader r{b, 0};
    huff_info info;
    huff_info_init(&info);
    const huff_status head = huff_decompressor_read_header(d, read_bytes, &r, &info);
    if (head != HUFF_OK) {
      EXPECT_EQ(head, cpp) << testing::to_hex(b);
    } else {
      bytes room(static_cast<std::size_t>(std::min<std::uint64_t>(info.length, 1 << 16)));
      std::size_t written = 0;
      const huff_status into = huff_decompressor_decode_into(d, room.data(), room.size(), &written);
      EXPECT_EQ(into, info.length > room.size() ? HUFF_LIMIT_EXCEEDED : cpp) << testing::to_hex(b);
      if (into == HUFF_OK) {
        EXPECT_EQ(bytes(room.begin(), room.begin() + static_cast<long>(written)), restored);
      }
    }
    huff_decompressor_free(d);
    refused += cpp != HUFF_OK;
  }
  EXPECT_GT(refused, 100);
}

TEST(CInterface, ErrorsCarryTheirStatus) {
  EXPECT_EQ(input_changed().code(), HUFF_INPUT_CHANGED);
  EXPECT_STREQ(input_changed().what(), huff_status_name(HUFF_INPUT_CHANGED));
  options opt;
  opt.max_length = 3;
  const bytes arc = compress_buffer(testing::to_bytes("abcd"));
  try {
    decompress_buffer(arc, opt);
    ADD_FAILURE() << "not refused";
  } catch (const error& e) {
    EXPECT_EQ(e.code(), HUFF_LIMIT_EXCEEDED);
  }
  decompressor d;
  vector_sink out;
  try {
    d.decode(out);
    ADD_FAILURE() << "decode() without read_header()";
  } catch (const call_order& e) {
    EXPECT_EQ(e.code(), HUFF_CALL_ORDER);
  }
}

// The buffer calls set the declared length aside before restoring, but no
// more than the data field can hold at a bit a byte: a header that declares
// a terabyte over a few data bytes is refused as truncated, not as memory
// running out; only an archive of one byte value, whose code is empty,
// restores to more bytes than its data field has bits.
TEST(CInterface, BufferRestoresSetAsideWhatTheArchiveCanHold) {
  auto declaring = [](const char* input, const std::string& length) {
    bytes arc = compress_buffer(testing::to_bytes(input));
    const std::size_t digits = std::to_string(std::string(input).size()).size();
    arc.erase(arc.begin(), arc.begin() + static_cast<long>(digits));
    arc.insert(arc.begin(), length.begin(), length.end());
    return arc;
  };
  const bytes terabyte_of_two = declaring("ab", "1099511627776");
  EXPECT_EQ(c_decompress(terabyte_of_two, 1).status, HUFF_TRUNCATED);
  try {
    decompress_buffer(terabyte_of_two);
    ADD_FAILURE() << "not refused";
  } catch (const bad_archive& e) {
    EXPECT_EQ(e.code(), HUFF_TRUNCATED);
  }

  const bytes megabytes_of_one = declaring("xxxx", std::to_string(3 << 20));
  EXPECT_LT(megabytes_of_one.size(), 16u);
  EXPECT_EQ(decompress_buffer(megabytes_of_one), bytes(3 << 20, 'x'));
  EXPECT_EQ(c_decompress(megabytes_of_one, 1).data, bytes(3 << 20, 'x'));
}

// doc/format.md lists every refusal: its constant and its text, as
// huff_status_name gives it.
TEST(CInterface, TheFormatDescriptionListsEveryReason) {
  std::ifstream f(HUFF_FORMAT_DOC);
  ASSERT_TRUE(f) << HUFF_FORMAT_DOC;
  std::stringstream text;
  text << f.rdbuf();
  const std::string doc = text.str();
  struct named {
    huff_status status;
    const char* constant;
  };
  const named refusals[] = {
      {HUFF_NOT_ARCHIVE, "HUFF_NOT_ARCHIVE"},
      {HUFF_HEADER_DAMAGED, "HUFF_HEADER_DAMAGED"},
      {HUFF_LENGTH_OUT_OF_RANGE, "HUFF_LENGTH_OUT_OF_RANGE"},
      {HUFF_NEGATIVE_LENGTH, "HUFF_NEGATIVE_LENGTH"},
      {HUFF_COUNT_OUT_OF_RANGE, "HUFF_COUNT_OUT_OF_RANGE"},
      {HUFF_NO_CODE_TABLE, "HUFF_NO_CODE_TABLE"},
      {HUFF_DUPLICATE_VALUE, "HUFF_DUPLICATE_VALUE"},
      {HUFF_BAD_CODE_CHARACTER, "HUFF_BAD_CODE_CHARACTER"},
      {HUFF_NOT_PREFIX_CODE, "HUFF_NOT_PREFIX_CODE"},
      {HUFF_INCOMPLETE_CODE, "HUFF_INCOMPLETE_CODE"},
      {HUFF_TRUNCATED, "HUFF_TRUNCATED"},
      {HUFF_TRAILING_BYTES, "HUFF_TRAILING_BYTES"},
      {HUFF_NONZERO_PADDING, "HUFF_NONZERO_PADDING"},
  };
  for (const named& r : refusals) {
    const std::string row = std::string("| `") + huff_status_name(r.status) + "` | `" + r.constant + "` (" +
                            std::to_string(static_cast<int>(r.status)) + ") |";
    EXPECT_NE(doc.find(row), std::string::npos) << row;
  }
}

}  // namespace
}  // namespace huff
