/*
 * Turns byte counts into a prefix code and packs input bytes into a bit stream with it.
 * count_bytes feeds make_code_table, whose string codes go into the header from write_header and
 * into an encoder built from the same counts. encode may be called many times and keeps fewer than
 * 8 pending bits in a 64-bit accumulator between calls, so finish must end the stream. A byte
 * value absent from the counts sets uncoded_.
 */
#include "compress.h"

#include <algorithm>
#include <cstring>

#include "bits.h"
#include "format.h"
#include "tree.h"

namespace huff {

// Adds into mas, so successive chunks accumulate, and the caller starts it at zero. A tail shorter
// than four bytes goes into the first table.
void count_bytes(const std::uint8_t* p, std::size_t n, counts& mas) {
  // Four tables, so that runs of one byte value do not wait on one counter.
  std::uint64_t c[4][table_size] = {};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++c[0][p[i]];
    ++c[1][p[i + 1]];
    ++c[2][p[i + 2]];
    ++c[3][p[i + 3]];
  }
  for (; i < n; ++i) ++c[0][p[i]];
  for (std::size_t b = 0; b < table_size; ++b) mas[b] += c[0][b] + c[1][b] + c[2][b] + c[3][b];
}

int count_distinct(const counts& mas) {
  return static_cast<int>(std::count_if(mas.begin(), mas.end(), [](std::uint64_t c) { return c > 0; }));
}

std::uint64_t total_length(const counts& mas) {
  std::uint64_t sum = 0;
  for (std::uint64_t c : mas) sum += c;
  return sum;
}

code_table make_code_table(const counts& mas) {
  code_table codemas;
  code_tree tree = build_tree(mas, count_distinct(mas));
  make_codes(tree, codemas);
  return codemas;
}

// Writes the length and the number of present byte values in decimal, around the separator. Then,
// for each present value in ascending order, it writes the byte, its code length as one byte and
// the code's characters.
std::string write_header(const counts& mas, const code_table& codemas) {
  std::string out = std::to_string(total_length(mas));
  out += format::separator;
  out += std::to_string(count_distinct(mas));
  for (std::size_t i = 0; i < table_size; ++i) {
    if (mas[i] == 0) continue;
    out += static_cast<char>(i);
    out += static_cast<char>(codemas[i].size());
    out += codemas[i];
  }
  return out;
}

std::uint64_t total_bits(const counts& mas, const code_table& codemas) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < table_size; ++i) bits += mas[i] * codemas[i].size();
  return bits;
}

namespace {

// Codes up to this length go through the 64-bit accumulator in one piece:
// with at most 7 bits pending after a flush, 7 + 56 bits still fit.
constexpr std::uint32_t max_fast_len = 56;

// Left-aligns the code at bit 63, where a character equal to format::bit1 gives a 1: bit1, other,
// bit1 give 0xA000000000000000.
std::uint64_t pack(const char* code, std::size_t len) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < len; ++i) v |= static_cast<std::uint64_t>(code[i] == format::bit1) << (63 - i);
  return v;
}

}  // namespace

// Absent values get a zero code tagged with uncoded_flag. only_symbol_ ends as the last present
// value and means something only when just one value is present. Codes longer than max_fast_len
// get a zero packed value and are coded from long_codes_.
encoder::encoder(const counts& mas, const code_table& codemas) {
  int present = 0;
  for (std::size_t i = 0; i < table_size; ++i) {
    const std::string& c = codemas[i];
    table_[i] = {0, uncoded_flag};
    if (mas[i] == 0) continue;
    ++present;
    only_symbol_ = static_cast<std::uint8_t>(i);
    max_len_ = std::max(max_len_, static_cast<std::uint32_t>(c.size()));
    table_[i] = {c.size() <= max_fast_len ? pack(c.data(), c.size()) : 0,
                 static_cast<std::uint32_t>(c.size() & 0xff)};
  }
  one_symbol_ = present == 1;
  if (max_len_ > max_fast_len) {
    long_codes_.resize(table_size);
    for (std::size_t i = 0; i < table_size; ++i) long_codes_[i] = codemas[i];
  }
}

// The store writes 8 bytes, but out moves on only by whole bytes, so encode leaves 16 spare.
// Example: 3 pending bits and a 10-bit code make 13, so one byte passes and 5 bits remain.
void encoder::put(std::uint64_t lcode, std::uint32_t len, std::uint8_t*& out) {
  acc_ |= lcode >> n_;
  n_ += len;
  store_be64(out, acc_);
  out += n_ >> 3;
  acc_ <<= (n_ & ~7u);
  n_ &= 7;
}

template <int per_flush>
void encoder::encode_fast(const std::uint8_t* p, std::size_t n, std::uint8_t*& out) {
  std::uint64_t acc = acc_;
  std::uint32_t cnt = n_;
  std::uint32_t flags = 0;
  std::uint8_t* o = out;
  std::size_t i = 0;
  for (; i + per_flush <= n; i += per_flush) {
    for (int k = 0; k < per_flush; ++k) {
      const entry e = table_[p[i + static_cast<std::size_t>(k)]];
      acc |= e.lcode >> cnt;
      cnt += e.len & 0xff;
      flags |= e.len;
    }
    store_be64(o, acc);
    o += cnt >> 3;
    acc <<= (cnt & ~7u);
    cnt &= 7;
  }
  for (; i < n; ++i) {
    const entry e = table_[p[i]];
    acc |= e.lcode >> cnt;
    cnt += e.len & 0xff;
    flags |= e.len;
    store_be64(o, acc);
    o += cnt >> 3;
    acc <<= (cnt & ~7u);
    cnt &= 7;
  }
  acc_ = acc;
  n_ = cnt;
  uncoded_ |= flags & uncoded_flag;
  out = o;
}

// Pieces of at most 32 bits keep put's 7 pending bits plus the piece within 64.
void encoder::encode_long(const std::uint8_t* p, std::size_t n, std::uint8_t*& out) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& c = long_codes_[p[i]];
    if (table_[p[i]].len & uncoded_flag) {
      uncoded_ = 1;
      continue;
    }
    for (std::size_t at = 0; at < c.size(); at += 32) {
      const std::size_t len = std::min<std::size_t>(32, c.size() - at);
      put(pack(c.data() + at, len), static_cast<std::uint32_t>(len), out);
    }
  }
}

void encoder::encode(const std::uint8_t* p, std::size_t n, std::vector<std::uint8_t>& out) {
  if (one_symbol_) {
    // The only code is empty: nothing to write, only check the input.
    std::uint32_t other = 0;
    for (std::size_t i = 0; i < n; ++i) other |= p[i] != only_symbol_;
    uncoded_ |= other;
    return;
  }
  const std::size_t old = out.size();
  // Worst case: every byte takes the longest code; plus room for the 8-byte
  // stores past the last whole byte.
  out.resize(old + n * max_len_ / 8 + 16);
  std::uint8_t* o = out.data() + old;
  std::uint8_t* const start = o;
  // The pending bits (at most 7) plus per_flush codes must fit in 64 between stores: 7+4·14=63,
  // 7+3·18=61, 7+2·28=63, 7+56=63.
  if (max_len_ <= 14) {
    encode_fast<4>(p, n, o);
  } else if (max_len_ <= 18) {
    encode_fast<3>(p, n, o);
  } else if (max_len_ <= 28) {
    encode_fast<2>(p, n, o);
  } else if (max_len_ <= max_fast_len) {
    encode_fast<1>(p, n, o);
  } else {
    encode_long(p, n, o);
  }
  written_ += static_cast<std::uint64_t>(o - start);
  out.resize(old + static_cast<std::size_t>(o - start));
}

// Emits the pending bits padded with zeros, or a zero byte when none are pending. With one symbol,
// this byte is the whole data field.
void encoder::finish(std::vector<std::uint8_t>& out) {
  out.push_back(static_cast<std::uint8_t>(acc_ >> 56));
  acc_ = 0;
  n_ = 0;
}

std::vector<std::uint8_t> compress_buffer(std::span<const std::uint8_t> in) {
  counts mas{};
  count_bytes(in.data(), in.size(), mas);
  const code_table codemas = make_code_table(mas);
  const std::string head = write_header(mas, codemas);
  std::vector<std::uint8_t> out(head.begin(), head.end());
  encoder enc(mas, codemas);
  enc.encode(in.data(), in.size(), out);
  enc.finish(out);
  return out;
}

}  // namespace huff
