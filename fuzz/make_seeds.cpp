// SPDX-License-Identifier: MIT
// Writes the seed inputs of the fuzz targets: the golden archives and their
// inputs, and a few samples with many symbols and with long codes.
//   huff_fuzz_seeds <corpus folder>   (writes <folder>/<target>/seed-*)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compress.h"
#include "test_data.h"

namespace {

using huff::testing::bytes;

void put(const std::filesystem::path& dir, const std::string& name, const bytes& b) {
  std::filesystem::create_directories(dir);
  std::ofstream f(dir / ("seed-" + name), std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Byte value s occurs fib(s) times, shuffled: codes up to `symbols` - 1 bits.
bytes fibonacci_input(int symbols) {
  bytes b;
  std::uint64_t a = 1, c = 1;
  for (int s = 0; s < symbols; ++s) {
    b.insert(b.end(), a, static_cast<std::uint8_t>('A' + s));
    const std::uint64_t t = a + c;
    a = c;
    c = t;
  }
  huff::testing::rng r{5};
  for (std::size_t i = b.size() - 1; i > 0; --i) std::swap(b[i], b[r.next() % (i + 1)]);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: huff_fuzz_seeds <corpus folder>\n");
    return 1;
  }
  const std::filesystem::path root = argv[1];
  std::vector<std::pair<std::string, bytes>> inputs;
  for (const auto& g : huff::testing::golden_table()) inputs.emplace_back(huff::testing::test_name(g.name), g.input);
  bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  inputs.emplace_back("all_bytes", all);
  inputs.emplace_back("text", huff::testing::text_sample(1500, 3));
  inputs.emplace_back("fibonacci", fibonacci_input(16));

  for (const auto& [name, in] : inputs) {
    put(root / "roundtrip", name, in);
    put(root / "decode", name, huff::compress_buffer(in));
  }

  // Differential: flags, symbol count - 1, symbol walk start, weights, then
  // the message bytes.
  struct diff_seed {
    const char* name;
    std::uint8_t flags, n1, start;
    std::uint8_t weight_fill;
    bool ascending_weights;
    std::size_t message;
  };
  const diff_seed seeds[] = {
      {"plain_weights", 0x00, 25, 'a', 10, true, 300}, {"fibonacci_weights", 0x01, 60, 0, 0, true, 400},
      {"shifted_weights", 0x02, 255, 7, 0, true, 600}, {"power_weights_repeated", 0xcb, 70, 48, 0, true, 200},
      {"one_symbol", 0x00, 0, '5', 1, false, 50},      {"damaged", 0x05, 40, 3, 0, true, 300},
  };
  for (const diff_seed& s : seeds) {
    bytes b = {s.flags, s.n1, s.start};
    for (int i = 0; i <= s.n1; ++i)
      b.push_back(s.ascending_weights ? static_cast<std::uint8_t>(i * 250 / (s.n1 + 1)) : s.weight_fill);
    if (s.flags & 4) b.insert(b.end(), {0, 0, 1, 2});
    huff::testing::rng r{s.message};
    for (std::size_t i = 0; i < s.message; ++i) b.push_back(static_cast<std::uint8_t>(r.next()));
    put(root / "differential", s.name, b);
  }
  return 0;
}
