// SPDX-License-Identifier: MIT
// The archive's header and code table, read as "%d" reads the header's
// numbers, with every reading of chnum the digit run allows (see
// read_readings in decompress.h).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decompress.h"
#include "format.h"
#include "huff/error.h"

namespace huff {

namespace {

constexpr std::uint64_t max_length = ~std::uint64_t{0} >> 1;  // 2^63 - 1
// The longest digit run read as chnum.
constexpr std::size_t max_run = 1024;
// What the first read takes: a header of usual length and the longest table.
constexpr std::size_t header_bytes = 64 + max_run + format::max_table_bytes + 1;
static_assert(header_bytes <= read_window / 2, "the first read fills at most half the window");

bool is_space(std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// "%d" reads: white space, then an optional sign.
bool skip_space_and_sign(input_buffer& in) {
  for (;;) {
    in.fill(1);
    if (in.available() == 0) throw bad_archive(HUFF_HEADER_DAMAGED);
    if (!is_space(in.data()[in.pos()])) break;
    in.skip();
  }
  const std::uint8_t c = in.data()[in.pos()];
  if (c == '+' || c == '-') in.skip();
  return c == '-';
}

std::uint64_t read_length(input_buffer& in) {
  const bool negative = skip_space_and_sign(in);
  std::uint64_t v = 0;
  bool any = false;
  for (;;) {
    in.fill(1);
    if (in.available() == 0 || !is_digit(in.data()[in.pos()])) break;
    const std::uint64_t d = in.data()[in.pos()] - std::uint64_t{'0'};
    if (v > (max_length - d) / 10) throw bad_archive(HUFF_LENGTH_OUT_OF_RANGE);
    v = v * 10 + d;
    any = true;
    in.skip();
  }
  // A byte that no length starts with, after any white space and sign: not
  // an archive at all.
  if (!any) throw bad_archive(in.available() > 0 ? HUFF_NOT_ARCHIVE : HUFF_HEADER_DAMAGED);
  if (negative && v != 0) throw bad_archive(HUFF_NEGATIVE_LENGTH);
  return v;
}

// One reading of chnum: its digits are the first `digits` of the run at p.
// Parses the table after them and rebuilds the tree; nullopt with `why` set
// when this reading does not give a valid archive.
std::optional<archive> try_reading(const std::uint8_t* p, std::size_t avail, std::size_t digits, bool negative,
                                   std::uint64_t length, huff_status& why, bool& table_read) {
  table_read = false;
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    v = v * 10 + (p[i] - std::uint64_t{'0'});
    if (v > format::max_chnum) break;
  }
  if (v > format::max_chnum || (negative && v != 0)) {
    why = HUFF_COUNT_OUT_OF_RANGE;
    return std::nullopt;
  }
  archive a;
  a.length = length;
  a.chnum = static_cast<int>(v);
  if (a.chnum == 0 && length > 0) {
    why = HUFF_NO_CODE_TABLE;
    return std::nullopt;
  }
  std::size_t at = digits;
  a.mas.resize(static_cast<std::size_t>(a.chnum));
  for (code_entry& e : a.mas) {
    if (avail - at < format::entry_head) {
      why = HUFF_TRUNCATED;
      return std::nullopt;
    }
    e.symbol = p[at];
    const std::size_t l = p[at + 1];
    at += format::entry_head;
    if (avail - at < l) {
      why = HUFF_TRUNCATED;
      return std::nullopt;
    }
    e.code.assign(reinterpret_cast<const char*>(p + at), l);
    at += l;
  }
  if (avail - at < 1) {
    why = HUFF_TRUNCATED;
    return std::nullopt;
  }
  try {
    a.tree = rebuild_tree(a.mas.data(), a.chnum);
  } catch (const bad_archive& e) {
    why = e.code();
    table_read = true;
    return std::nullopt;
  }
  a.data_start = at;  // from p; the caller adds p's offset
  return a;
}

// The value of the first `digits` of the run at p, or more than 256.
std::uint64_t prefix_value(const std::uint8_t* p, std::size_t digits) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < digits && v <= format::max_chnum; ++i) v = v * 10 + (p[i] - std::uint64_t{'0'});
  return v;
}

}  // namespace

std::vector<archive> read_readings(input_buffer& in) {
  // The header, the longest table and a little more: the rest of the window
  // fills as the data is decoded.
  in.fill(header_bytes, true);
  const std::uint64_t length = read_length(in);
  const bool negative = skip_space_and_sign(in);

  // The digit run, the longest table and a data byte are in the window.
  in.fill(max_run + format::max_table_bytes + 1, true);
  const std::uint8_t* p = in.data() + in.pos();
  const std::size_t avail = in.available();
  const std::uint64_t offset = in.offset();
  std::size_t run = 0;
  while (run < avail && run <= max_run && is_digit(p[run])) ++run;
  if (run == 0) throw bad_archive(HUFF_HEADER_DAMAGED);
  if (run > max_run) throw bad_archive(HUFF_COUNT_OUT_OF_RANGE);

  // The whole run first, as "%d" reads it; then its shorter beginnings that
  // can be a count, leading zeros included as "%d" reads them: "0002" of the
  // run "00025".
  std::vector<archive> found;
  // Why no reading is valid: what is wrong with the first table read in
  // full, if any (the others run out of archive or give no count), else why
  // the whole run fails.
  huff_status first_why = HUFF_OK, table_why = HUFF_OK;
  for (std::size_t digits = run; digits >= 1; --digits) {
    if (digits != run && prefix_value(p, digits) > format::max_chnum) continue;
    huff_status why = HUFF_OK;
    bool table_read = false;
    std::optional<archive> a = try_reading(p, avail, digits, negative, length, why, table_read);
    if (!a) {
      if (first_why == HUFF_OK) first_why = why;
      if (table_read && table_why == HUFF_OK) table_why = why;
      continue;
    }
    a->data_start += offset;
    found.push_back(std::move(*a));
  }
  if (found.empty()) {
    const huff_status why = table_why == HUFF_OK ? first_why : table_why;
    if (why == HUFF_NO_CODE_TABLE)
      throw bad_archive(why, std::string(huff_status_name(why)) + " " + std::to_string(length));
    throw bad_archive(why);
  }
  in.seek(static_cast<std::size_t>(found.front().data_start - in.base()));
  return found;
}

archive read_archive(input_buffer& in) { return std::move(read_readings(in).front()); }

}  // namespace huff
