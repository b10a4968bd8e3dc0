// SPDX-License-Identifier: MIT
#include "test_data.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace huff::testing {

bytes to_bytes(std::string_view s) { return bytes(s.begin(), s.end()); }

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
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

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

std::string test_name(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

std::filesystem::path corpus_dir() {
  std::filesystem::path p = HUFF_CORPUS_DIR;
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) return p;
  return {};
}

std::vector<std::filesystem::path> corpus_files() {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = corpus_dir();
  if (dir.empty()) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    if (name == "README.md" || name == "SHA256SUMS") continue;
    files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bytes read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bytes fibonacci_sample(int symbols, std::uint64_t seed) {
  bytes b;
  std::uint64_t x = 1, y = 1;
  for (int s = 0; s < symbols; ++s) {
    b.insert(b.end(), static_cast<std::size_t>(x), static_cast<std::uint8_t>(s));
    const std::uint64_t t = x + y;
    x = y;
    y = t;
  }
  rng r{seed};
  for (std::size_t i = b.size(); i > 1; --i) std::swap(b[i - 1], b[static_cast<std::size_t>(r.next() % i)]);
  return b;
}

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
