#include "decompress.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "bits.h"
#include "error.h"
#include "format.h"

namespace huff {

namespace {

constexpr std::uint64_t max_length = ~std::uint64_t{0} >> 1;  // 2^63 - 1

bool is_space(std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// "%d" reads: white space, then an optional sign.
bool skip_space_and_sign(input_buffer& in) {
  for (;;) {
    in.fill(1);
    if (in.available() == 0) throw bad_archive("archive header is damaged");
    if (!is_space(in.data()[in.pos_])) break;
    ++in.pos_;
  }
  const std::uint8_t c = in.data()[in.pos_];
  if (c == '+' || c == '-') ++in.pos_;
  return c == '-';
}

std::uint64_t read_length(input_buffer& in) {
  const bool negative = skip_space_and_sign(in);
  std::uint64_t v = 0;
  bool any = false;
  for (;;) {
    in.fill(1);
    if (in.available() == 0 || !is_digit(in.data()[in.pos_])) break;
    const std::uint64_t d = in.data()[in.pos_] - std::uint64_t{'0'};
    if (v > (max_length - d) / 10) throw bad_archive("archive header gives a length out of range");
    v = v * 10 + d;
    any = true;
    ++in.pos_;
  }
  if (!any) throw bad_archive("archive header is damaged");
  if (negative && v != 0) throw bad_archive("archive header gives a negative length");
  return v;
}

// One reading of chnum: its digits are the first `digits` of the run at p.
// Parses the table after them and rebuilds the tree; nullopt with `why` set
// when this reading does not give a valid archive.
std::optional<archive> try_reading(const std::uint8_t* p, std::size_t avail, std::size_t digits, bool negative,
                                   std::uint64_t length, std::size_t& used, std::string& why) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    v = v * 10 + (p[i] - std::uint64_t{'0'});
    if (v > format::max_chnum) break;
  }
  if (v > format::max_chnum || (negative && v != 0)) {
    why = "archive header gives a byte value count out of range";
    return std::nullopt;
  }
  archive a;
  a.length = length;
  a.chnum = static_cast<int>(v);
  if (a.chnum == 0 && length > 0) {
    why = "archive has no code table but a length of " + std::to_string(length);
    return std::nullopt;
  }
  std::size_t at = digits;
  a.mas.resize(static_cast<std::size_t>(a.chnum));
  for (code_entry& e : a.mas) {
    if (avail - at < format::entry_head) {
      why = "archive is truncated";
      return std::nullopt;
    }
    e.symbol = p[at];
    const std::size_t l = p[at + 1];
    at += format::entry_head;
    if (avail - at < l) {
      why = "archive is truncated";
      return std::nullopt;
    }
    e.code.assign(reinterpret_cast<const char*>(p + at), l);
    at += l;
  }
  if (avail - at < 1) {
    why = "archive is truncated";
    return std::nullopt;
  }
  try {
    a.tree = rebuild_tree(a.mas.data(), a.chnum);
  } catch (const bad_archive& e) {
    why = e.what();
    return std::nullopt;
  }
  used = at;
  return a;
}

bool ascending(const archive& a) {
  for (std::size_t i = 1; i < a.mas.size(); ++i)
    if (a.mas[i - 1].symbol >= a.mas[i].symbol) return false;
  return true;
}

}  // namespace

archive read_archive(input_buffer& in) {
  const std::uint64_t length = read_length(in);
  const bool negative = skip_space_and_sign(in);

  // The digit run, the longest table and a data byte are in the window.
  constexpr std::size_t max_run = 1024;
  in.fill(max_run + format::max_table_bytes + 1);
  const std::uint8_t* p = in.data() + in.pos_;
  const std::size_t avail = in.available();
  std::size_t run = 0;
  while (run < avail && run <= max_run && is_digit(p[run])) ++run;
  if (run == 0) throw bad_archive("archive header is damaged");
  if (run > max_run) throw bad_archive("archive header gives a byte value count out of range");

  // The whole run first, as "%d" reads it; then the shorter runs of one to
  // three digits. Of several valid readings, one with its table in ascending
  // byte order (as the writer makes it) is preferred.
  std::optional<archive> chosen;
  std::size_t chosen_used = 0;
  std::string first_why;
  for (std::size_t digits = run; digits >= 1; --digits) {
    if (digits != run && digits > 3) continue;
    std::size_t used = 0;
    std::string why;
    std::optional<archive> a = try_reading(p, avail, digits, negative, length, used, why);
    if (!a) {
      if (first_why.empty()) first_why = why;
      continue;
    }
    if (!chosen || (!ascending(*chosen) && ascending(*a))) {
      chosen = std::move(a);
      chosen_used = used;
    }
    if (ascending(*chosen)) break;
  }
  if (!chosen) throw bad_archive(first_why);
  in.pos_ += chosen_used;
  return std::move(*chosen);
}

namespace {

constexpr int table_bits = 11;
constexpr std::size_t out_chunk = 1 << 16;

// Root table entry: code length in bits 0-7 (0 for a code longer than
// table_bits), symbol in bits 8-15, and for a longer code the index of the
// node its first table_bits bits lead to in bits 16-31.
std::vector<std::uint32_t> make_lookup(const decoding_tree& t) {
  std::vector<std::uint32_t> table(std::size_t{1} << table_bits);
  struct walker {
    const decoding_tree& t;
    std::vector<std::uint32_t>& table;
    void go(const node* p, std::uint32_t prefix, int depth) {
      if (p->left == nullptr) {
        const std::uint32_t first = prefix << (table_bits - depth);
        const std::uint32_t count = 1u << (table_bits - depth);
        const std::uint32_t e = static_cast<std::uint32_t>(depth) | std::uint32_t{p->symbol} << 8;
        std::fill_n(table.begin() + first, count, e);
      } else if (depth == table_bits) {
        table[prefix] = static_cast<std::uint32_t>(p - t.nodes.data()) << 16;
      } else {
        go(p->left, prefix << 1, depth + 1);
        go(p->right, prefix << 1 | 1, depth + 1);
      }
    }
  };
  walker{t, table}.go(t.root, 0, 0);
  return table;
}

// The end of the data field: `consumed` bits (counted from the start of the
// source) have been used. The field must end with the byte holding the next
// bit, or with the final 0x00 when the bits end on a byte boundary, and its
// unused bits must be 0.
void check_end(input_buffer& in, std::uint64_t consumed) {
  const std::uint64_t last = consumed / 8;
  in.pos_ = static_cast<std::size_t>(last - in.base());
  in.fill(2);
  if (in.available() == 0) throw bad_archive("archive is truncated");
  if (in.available() > 1) throw bad_archive("archive is damaged: bytes after the end of the data");
  const std::uint8_t mask = static_cast<std::uint8_t>(0xff >> (consumed % 8));
  if ((in.data()[in.pos_] & mask) != 0) throw bad_archive("archive is damaged: padding bits are not zero");
}

class bit_reader {
 public:
  bit_reader(const std::uint8_t* buf, std::size_t pos) : buf_(buf), pos_(pos) {}

  void refill() {
    bitbuf_ |= load_be64(buf_ + pos_) >> bitcount_;
    pos_ += (63 - bitcount_) >> 3;
    bitcount_ |= 56;
  }

  // Needs at least table_bits valid bits.
  std::uint8_t decode(const std::uint32_t* table, const node* nodes) {
    const std::uint32_t e = table[bitbuf_ >> (64 - table_bits)];
    const std::uint32_t len = e & 0xff;
    if (len != 0) {
      bitbuf_ <<= len;
      bitcount_ -= len;
      return static_cast<std::uint8_t>(e >> 8);
    }
    bitbuf_ <<= table_bits;
    bitcount_ -= table_bits;
    const node* p = nodes + (e >> 16);
    while (p->left != nullptr) {
      if (bitcount_ == 0) refill();
      p = (bitbuf_ >> 63) != 0 ? p->right : p->left;
      bitbuf_ <<= 1;
      --bitcount_;
    }
    return p->symbol;
  }

  // Bits used, counted from buf.
  std::uint64_t used() const { return std::uint64_t{pos_} * 8 - bitcount_; }
  std::size_t pos() const { return pos_; }
  void rebase(const std::uint8_t* buf, std::size_t pos) {
    buf_ = buf;
    pos_ = pos;
  }

 private:
  const std::uint8_t* buf_;
  std::size_t pos_;
  std::uint64_t bitbuf_ = 0;
  std::uint32_t bitcount_ = 0;
};

}  // namespace

void decode_data(const archive& a, input_buffer& in, sink& out) {
  std::vector<std::uint8_t> obuf(out_chunk);
  const node* root = a.tree.root;
  if (root->left == nullptr) {
    // The empty table or one symbol with the empty code: no bits are used.
    std::fill(obuf.begin(), obuf.end(), root->symbol);
    for (std::uint64_t k = 0; k < a.length;) {
      const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(out_chunk, a.length - k));
      out.write(obuf.data(), m);
      k += m;
    }
    check_end(in, (in.base() + in.pos_) * 8);
    return;
  }

  const std::vector<std::uint32_t> lookup = make_lookup(a.tree);
  const std::uint32_t* table = lookup.data();
  const node* nodes = a.tree.nodes.data();
  // After a refill at least 56 bits are valid: five lookups when no code
  // is longer than the table.
  const bool short_codes = a.tree.max_len <= table_bits;
  constexpr std::size_t ahead = 64;  // bytes a symbol may read past pos

  in.fill(read_window / 2);
  bit_reader br(in.data(), in.pos_);
  std::uint64_t k = 0;
  std::size_t o = 0;
  while (k < a.length) {
    if (br.pos() + ahead > in.end_ && !in.at_end()) {
      // Move the window on; the reader keeps its place in the source.
      in.pos_ = br.pos();
      in.fill(read_window / 2);
      br.rebase(in.data(), in.pos_);
      continue;
    }
    std::uint64_t n = std::min<std::uint64_t>(a.length - k, out_chunk - o);
    if (br.pos() + ahead <= in.end_) {
      const std::size_t limit = in.end_ - ahead;
      if (short_codes) {
        while (n >= 5 && br.pos() <= limit) {
          br.refill();
          obuf[o] = br.decode(table, nodes);
          obuf[o + 1] = br.decode(table, nodes);
          obuf[o + 2] = br.decode(table, nodes);
          obuf[o + 3] = br.decode(table, nodes);
          obuf[o + 4] = br.decode(table, nodes);
          o += 5;
          n -= 5;
          k += 5;
        }
      }
      while (n >= 1 && br.pos() <= limit) {
        br.refill();
        obuf[o++] = br.decode(table, nodes);
        --n;
        ++k;
      }
    } else {
      // The last bytes of the source, followed by zeros: one symbol at a
      // time, each checked against the end.
      const std::uint64_t end_bits = std::uint64_t{in.end_} * 8;
      while (n >= 1) {
        br.refill();
        obuf[o++] = br.decode(table, nodes);
        --n;
        ++k;
        if (br.used() > end_bits) throw bad_archive("archive is truncated");
      }
    }
    if (o == out_chunk || k == a.length) {
      out.write(obuf.data(), o);
      o = 0;
    }
  }
  check_end(in, in.base() * 8 + br.used());
}

std::vector<std::uint8_t> decode_data_simple(const archive& a, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  std::uint64_t bit = 0;
  const std::uint64_t total = std::uint64_t{data.size()} * 8;
  for (std::uint64_t k = 0; k < a.length; ++k) {
    const node* p = a.tree.root;
    while (p->right != nullptr) {
      if (bit >= total) throw bad_archive("archive is truncated");
      const bool one = (data[bit / 8] >> (7 - bit % 8)) & 1;
      p = one ? p->right : p->left;
      ++bit;
    }
    out.push_back(p->symbol);
  }
  if (bit / 8 >= data.size()) throw bad_archive("archive is truncated");
  if (bit / 8 + 1 < data.size()) throw bad_archive("archive is damaged: bytes after the end of the data");
  if ((data[bit / 8] & (0xff >> (bit % 8))) != 0) throw bad_archive("archive is damaged: padding bits are not zero");
  return out;
}

std::vector<std::uint8_t> decompress_buffer(std::span<const std::uint8_t> archive_bytes) {
  memory_source src(archive_bytes);
  input_buffer in(src, read_window);
  const archive a = read_archive(in);
  vector_sink out;
  decode_data(a, in, out);
  return std::move(out.bytes);
}

}  // namespace huff
