// SPDX-License-Identifier: MIT
// A C++17 program built against an installed huff (headers and library
// only): compresses a sample in memory and through the stream interface,
// restores both and checks the bytes, the header's figures and the version.
//
//   c++ -std=c++17 consumer.cpp $(pkg-config --cflags --libs huff)
#include <huff/codec.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main() {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "a line of text that repeats, number " + std::to_string(i) + "\n";
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());

  const std::vector<std::uint8_t> archive = huff::compress_buffer(p, text.size());
  const huff::archive_info info = huff::read_info(archive.data(), archive.size());
  const std::vector<std::uint8_t> restored = huff::decompress_buffer(archive.data(), archive.size());

  huff::memory_source counting(p, text.size());
  huff::memory_source encoding(p, text.size());
  huff::vector_sink streamed;
  huff::options two_threads;
  two_threads.threads = 2;
  huff::compress_stream(counting, encoding, streamed, two_threads);

  // The example of the README and <huff/codec.h>, as C++17 has it.
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  const std::vector<std::uint8_t> same = huff::compress_buffer(bytes);
  const std::vector<std::uint8_t> back = huff::decompress_buffer(same);

  bool ok = same == archive && back == bytes && huff::read_info(same).length == bytes.size();
  ok = ok && restored.size() == text.size() && std::memcmp(restored.data(), p, text.size()) == 0;
  ok = ok && streamed.bytes == archive && info.length == text.size() && info.header_size < archive.size();
  ok = ok && std::strcmp(huff::version(), HUFF_VERSION_STRING) == 0;
  try {
    huff::options capped;
    capped.max_length = text.size() - 1;
    huff::decompress_buffer(archive.data(), archive.size(), capped);
    ok = false;
  } catch (const huff::limit_exceeded&) {
  }
  std::printf("huff %s: %zu bytes -> %zu, %d byte values: %s\n", huff::version(), text.size(), archive.size(),
              info.symbols, ok ? "OK" : "FAILED");
  return ok ? 0 : 1;
}
