// SPDX-License-Identifier: MIT
#include "test_data.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "huff/codec.h"

namespace huff::testing {

// Copies each char of the view as one byte, in order, so an empty view gives an empty vector.
bytes to_bytes(std::string_view s) { return bytes(s.begin(), s.end()); }

// Pairs hex digits into bytes, high digit first, and skips every other character, so the spaces
// and bars in the tables below only aid reading and "6 1" gives the same byte as "61"; a last
// unpaired digit is dropped.
bytes from_hex(std::string_view hex) {
  bytes out;
  int hi = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    // hi is -1 while no digit is waiting; for "a2", 'a' sets hi to 10 and '2' pushes 10 << 4 | 2,
    // which is 0xA2.
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

// Writes two lowercase digits per byte with one space between bytes, so {0x0A, 0xFF} gives "0a
// ff", which from_hex reads back to the same bytes.
std::string to_hex(const bytes& b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t c : b) {
    if (!s.empty()) s += ' ';
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// The table is built by the lambda on the first call only and returned by reference after that;
// each entry holds a name, an input and a whole archive as bytes.
const std::vector<golden>& golden_table() {
  static const std::vector<golden> table = [] {
    std::vector<golden> t;
    t.push_back({"empty", {}, from_hex("30 20 30 00")});
    t.push_back({"aaaa", to_bytes("aaaa"), from_hex("34 20 31 61 00 00")});
    t.push_back({"abracadabra", to_bytes("abracadabra"),
                 from_hex("31 31 20 35 | 61 01 31 | 62 02 30 31 | 63 04 30 30 31 30 | 64 04 30 30 31 31 | "
                          "72 03 30 30 30 | A2 53 A2")});
    t.push_back({"a8b8", to_bytes("aaaaaaaabbbbbbbb"), from_hex("31 36 20 32 61 01 30 62 01 31 00 FF 00")});
    t.push_back({"single byte", to_bytes("x"), from_hex("31 20 31 78 00 00")});
    // a=1 b=2: b "0", a "1"; the bits of "abb" are 100, padded to 0x80.
    t.push_back({"abb", to_bytes("abb"), from_hex("33 20 32 61 01 31 62 01 30 80")});
    // The smallest byte value is a digit: it follows chnum's digits.
    t.push_back({"digit after chnum", to_bytes("1"), from_hex("31 20 31 31 00 00")});
    t.push_back({"0123", to_bytes("0123"),
                 from_hex("34 20 34 | 30 02 31 30 | 31 02 31 31 | 32 02 30 30 | 33 02 30 31 | B1 00")});
    return t;
  }();
  return table;
}

// Lays an archive out again by hand from the codes that read_info finds in compress_buffer's own
// output, so the table order and the two header numbers can differ from compress_buffer's. The
// head is length, one space, then chnum; each table entry is the symbol byte, its code length as
// one byte, then the code's characters; the data is every input byte's code joined and packed by
// pack_bits.
bytes write_archive(const bytes& input, const layout& how) {
  const archive_info info = read_info(compress_buffer(input));
  // Symbols are collected in ascending value, which is the order by_value keeps.
  std::vector<int> symbols;
  for (int v = 0; v < 256; ++v)
    if (info.present[static_cast<std::size_t>(v)]) symbols.push_back(v);
  const auto len = [&](int v) { return info.codes[static_cast<std::size_t>(v)].size(); };
  switch (how.order) {
    case table_order::by_value:
      break;
    case table_order::by_length:
      // stable_sort keeps codes of equal length in value order, so one input always gives one
      // layout.
      std::stable_sort(symbols.begin(), symbols.end(), [&](int a, int b) { return len(a) < len(b); });
      break;
    case table_order::by_length_descending:
      std::stable_sort(symbols.begin(), symbols.end(), [&](int a, int b) { return len(a) > len(b); });
      break;
    case table_order::shuffled: {
      // Each step swaps the last unshuffled slot with a slot at or before it, so the order depends
      // only on the seed.
      rng r{how.seed * 2 + 1};
      for (std::size_t i = symbols.size(); i > 1; --i)
        std::swap(symbols[i - 1], symbols[static_cast<std::size_t>(r.next() % i)]);
      break;
    }
  }
  // An empty override writes the true number; any other text is written as it stands.
  std::string head = how.length_text.empty() ? std::to_string(input.size()) : how.length_text;
  head += ' ';
  head += how.chnum_text.empty() ? std::to_string(symbols.size()) : how.chnum_text;
  bytes out = to_bytes(head);
  for (int v : symbols) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(len(v)));
    out.insert(out.end(), info.codes[static_cast<std::size_t>(v)].begin(),
               info.codes[static_cast<std::size_t>(v)].end());
  }
  std::string bits;
  for (std::uint8_t c : input) bits += info.codes[c];
  const bytes data = pack_bits(bits);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// golden keeps a const char* name, so the names live in a static deque: push_back on a deque never
// moves the strings already in it, so earlier c_str pointers stay valid as later names are added.
const std::vector<golden>& archives_written_another_way() {
  static const std::vector<golden> table = [] {
    std::vector<golden> t;
    static std::deque<std::string> names;  // the cases' names live here
    auto add = [&](std::string name, const bytes& input, const layout& how) {
      names.push_back(std::move(name));
      t.push_back({names.back().c_str(), input, write_archive(input, how)});
    };
    // From the report that found the first reading wrong: ten 0x00 bytes and
    // 0x01 to 0x09, the table listed by code length, so the entry for 0x00
    // comes straight after chnum "10"; "1" and an entry for '0' with the
    // empty code is a valid table too.
    bytes bylen(10, 0);
    for (std::uint8_t v = 1; v <= 9; ++v) bylen.push_back(v);
    names.push_back("report: table by code length, 0x00 first");
    t.push_back({names.back().c_str(), bylen,
                 from_hex("31392031300001300104313030310404313131300504313131310604313130300704313130310804313031"
                          "300904313031310205313030303003053130303031002611efcdab00")});
    // chnum "0002" and the entry for '5': the run is "00025".
    names.push_back("zero-padded chnum before a digit symbol");
    t.push_back({names.back().c_str(), to_bytes("5x"), from_hex("32 20 30 30 30 32 | 35 01 30 | 78 01 31 | 40")});

    // chnum 10 to 19 with 0x00 the most frequent value, so that it comes
    // first by code length and follows chnum's digits.
    for (int n = 10; n <= 19; ++n) {
      // Forty zeros against at most three of each other value make 0x00 the most frequent; for n =
      // 10 the values 1 to 9 come 2, 3, 1, 2, 3, 1, 2, 3, 1 times.
      bytes in(40, 0);
      for (int v = 1; v < n; ++v)
        in.insert(in.end(), static_cast<std::size_t>(1 + v % 3), static_cast<std::uint8_t>(v));
      add("chnum " + std::to_string(n) + ", 0x00 first by length", in, {table_order::by_length, 0, "", ""});
      // Seeding with n gives each chnum its own shuffled order.
      add("chnum " + std::to_string(n) + ", shuffled", in,
          {table_order::shuffled, static_cast<std::uint64_t>(n), "", ""});
    }
    const bytes text = to_bytes("the quick brown fox jumps over the lazy dog 0123456789 times 42");
    const bytes digits_only = to_bytes("3141592653589793238462643383279502884197169399375105820974944");
    // Adding '0' turns the values 0 to 15 into the characters '0' to '?', so ten of the symbols
    // are digits.
    bytes fib = fibonacci_sample(16, 3);  // codes of up to 15 bits, '0' the rarest value
    for (std::uint8_t& c : fib) c = static_cast<std::uint8_t>(c + '0');
    const struct {
      const char* name;
      table_order order;
    } orders[] = {{"by length", table_order::by_length},
                  {"by length, descending", table_order::by_length_descending},
                  {"shuffled", table_order::shuffled}};
    for (const auto& o : orders) {
      add(std::string("text, ") + o.name, text, {o.order, 7, "", ""});
      add(std::string("digits only, ") + o.name, digits_only, {o.order, 8, "", ""});
      add(std::string("long codes, ") + o.name, fib, {o.order, 9, "", ""});
    }
    // White space, signs and zeros the "%d" reading skips.
    const auto distinct = [](const bytes& b) {
      bool seen[256] = {};
      for (std::uint8_t c : b) seen[c] = true;
      return std::to_string(std::count(std::begin(seen), std::end(seen), true));
    };
    // n and c are the true length and symbol count; the cases below put extra text before them
    // that must still read as the same numbers, and "-0" serves only for the empty input, whose
    // length and count are both zero.
    const std::string n = std::to_string(text.size()), c = distinct(text), d = distinct(digits_only);
    add("white space before both numbers", text, {table_order::by_value, 0, " \t\n" + n, "\n\v\f\r " + c});
    add("plus signs", text, {table_order::by_value, 0, "+" + n, "+" + c});
    add("minus zero length", {}, {table_order::by_value, 0, "-0", "-0"});
    add("leading zeros", text, {table_order::by_length, 0, "000" + n, "00" + c});
    // In value order the first table entry of digits_only is a digit, so it follows the padded
    // chnum text directly.
    add("leading zeros before a digit symbol", digits_only, {table_order::by_value, 0, "", "0" + d});
    add("plus sign and white space before a digit symbol", digits_only, {table_order::by_value, 0, "", " +" + d});
    return t;
  }();
  return table;
}

// Turns every character that is not a letter or digit into '_', so "chnum 10, shuffled" becomes
// "chnum_10__shuffled".
std::string test_name(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

std::filesystem::path corpus_dir() { return HUFF_TEST_CORPUS_DIR; }

// Returns an empty path when HUFF_CORPUS_DIR is empty or not a directory; the error_code overload
// keeps is_directory from throwing.
std::filesystem::path extra_corpus_dir() {
  std::filesystem::path p = HUFF_CORPUS_DIR;
  std::error_code ec;
  if (!p.empty() && std::filesystem::is_directory(p, ec)) return p;
  return {};
}

namespace {

// Appends to files without clearing it, skipping README.md and SHA256SUMS at any depth.
void add_files(const std::filesystem::path& dir, std::vector<std::filesystem::path>& files) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    if (name == "README.md" || name == "SHA256SUMS") continue;
    files.push_back(e.path());
  }
}

}  // namespace

// Throws when the committed corpus has no files; an extra file is added only when no committed
// file has its file name, and the sort gives the same order on every run.
std::vector<std::filesystem::path> corpus_files() {
  std::vector<std::filesystem::path> files;
  add_files(corpus_dir(), files);
  if (files.empty()) throw std::runtime_error("the test corpus is missing: " + corpus_dir().string());
  const std::filesystem::path extra = extra_corpus_dir();
  if (!extra.empty()) {
    std::vector<std::filesystem::path> more;
    add_files(extra, more);
    // The committed files are copies of some of these: each is read once.
    for (const auto& f : more)
      if (!std::filesystem::exists(corpus_dir() / f.filename())) files.push_back(f);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Reads the whole file as binary; a file that cannot be opened gives an empty result and no error.
bytes read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Writes counts[s] copies of each value s, then shuffles them, so the counts are fixed and only
// the order depends on seed.
bytes fibonacci_sample(int symbols, std::uint64_t seed) {
  bytes b;
  const auto counts = fibonacci_counts(static_cast<std::size_t>(symbols));
  for (int s = 0; s < symbols; ++s)
    b.insert(b.end(), static_cast<std::size_t>(counts[static_cast<std::size_t>(s)]), static_cast<std::uint8_t>(s));
  rng r{seed};
  for (std::size_t i = b.size(); i > 1; --i) std::swap(b[i - 1], b[static_cast<std::size_t>(r.next() % i)]);
  return b;
}

// Letters repeated in the alphabet are drawn more often; the -1 leaves out the string's
// terminating NUL.
bytes text_sample(std::size_t n, std::uint64_t seed) {
  static const char alphabet[] =
      "eeeeeeeeeeeetttttttttaaaaaaaoooooooiiiiiiinnnnnnnssssssrrrrrrhhhhhdddllluuccmmffyyww"
      "ggppbbvk   .,\n0123456789";
  rng r{seed * 0x9E3779B97F4A7C15ull + 1};
  bytes out(n);
  for (auto& c : out) c = static_cast<std::uint8_t>(alphabet[r.next() % (sizeof alphabet - 1)]);
  return out;
}

}  // namespace huff::testing
