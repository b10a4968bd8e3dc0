// SPDX-License-Identifier: MIT
// Compresses and restores with the huff codec.
//
//   huff_roundtrip                    a sample text, in memory
//   huff_roundtrip <file> <archive>   the file, streamed into an archive that
//                                     `huff d` restores, then checked
//
// Prints the sizes and exits with 0 when the restored bytes are identical.
#include <huff/codec.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <span>
#include <string>
#include <vector>

namespace {

// Compares what it is given with a source, and counts it.
class compare_sink final : public huff::sink {
 public:
  explicit compare_sink(huff::source& expected) : expected_(expected) {}
  void write(const std::uint8_t* p, std::size_t n) override {
    buf_.resize(n);
    if (expected_.read(buf_.data(), n) != n || !std::equal(p, p + n, buf_.begin())) same_ = false;
    size_ += n;
  }
  bool same() {
    std::uint8_t extra;
    return same_ && expected_.read(&extra, 1) == 0;
  }
  std::uint64_t size() const { return size_; }

 private:
  huff::source& expected_;
  std::vector<std::uint8_t> buf_;
  std::uint64_t size_ = 0;
  bool same_ = true;
};

int in_memory() {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "the quick brown fox jumps over the lazy dog " + std::to_string(i) + "\n";
  const std::span<const std::uint8_t> input(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());

  const std::vector<std::uint8_t> archive = huff::compress_buffer(input);
  const std::vector<std::uint8_t> restored = huff::decompress_buffer(archive);
  const bool same = std::equal(restored.begin(), restored.end(), input.begin(), input.end());
  std::printf("input %zu bytes, archive %zu bytes, restored %zu bytes: %s\n", input.size(), archive.size(),
              restored.size(), same ? "identical" : "DIFFERENT");

  // A damaged archive is refused with a reason.
  std::vector<std::uint8_t> cut(archive.begin(), archive.end() - 1);
  try {
    huff::decompress_buffer(cut);
    std::printf("the cut archive was not refused\n");
    return 1;
  } catch (const huff::bad_archive& e) {
    std::printf("archive without its last byte: %s\n", e.what());
  }
  return same ? 0 : 1;
}

int with_files(const std::string& path, const std::string& archive_path) {
  {
    // Two threads for a large file, and the archive's size known between
    // the two passes, before anything is written.
    huff::options opt;
    opt.threads = 2;
    huff::compressor c(opt);
    huff::file_source counting(path), encoding(path);
    c.count(counting);
    std::printf("%s: the archive will take %llu bytes\n", path.c_str(),
                static_cast<unsigned long long>(c.info().archive_size));
    huff::file_sink out(archive_path);
    c.encode(encoding, out);
    out.close();
  }
  huff::file_source archive(archive_path), original(path);
  compare_sink check(original);
  huff::decompress_stream(archive, check);
  const bool same = check.same();
  std::ifstream a(archive_path, std::ios::binary | std::ios::ate);
  std::printf("%s: %llu bytes, archive %s: %lld bytes, restored: %s\n", path.c_str(),
              static_cast<unsigned long long>(check.size()), archive_path.c_str(), static_cast<long long>(a.tellg()),
              same ? "identical" : "DIFFERENT");
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 1) return in_memory();
    if (argc == 3) return with_files(argv[1], argv[2]);
    std::fprintf(stderr, "usage: huff_roundtrip [<file> <archive>]\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "huff_roundtrip: %s\n", e.what());
    return 1;
  }
}
