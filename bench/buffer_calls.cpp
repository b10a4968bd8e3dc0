// SPDX-License-Identifier: MIT
// One buffer call against the same work done by an object writing into room
// set aside and touched beforehand, for instruction counts (callgrind) and
// for peak memory and CPU time (/usr/bin/time) of a single process:
//
//   huff_buffer_calls compress|decompress buffer|object|c|grow|into FILE [COPIES]
//
// FILE is read and repeated COPIES times (default 1); decompress first
// compresses it (not part of what is measured, but part of the process).
// "buffer" is compress_buffer / decompress_buffer, "c" is huff_compress /
// huff_decompress, "object" a compressor or decompressor with a sink that
// copies into a buffer of the final size, allocated and touched before the
// call; "grow" (decompress only) the restore into a vector grown as the
// bytes come, as decompress_buffer did before it set its vector aside;
// "into" a compressor's encode_into() or a decompressor's decode_into()
// into room of the final size, allocated and touched before the call.
// Prints the output size and a checksum, so the three agree.
#include <huff/codec.h>
#include <huff/huff.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "room_sink.h"

namespace {

using huff_bench::checksum;
using huff_bench::room_sink;

using bytes = std::vector<std::uint8_t>;

int usage() {
  std::fputs("usage: huff_buffer_calls compress|decompress buffer|object|c|grow|into FILE [COPIES]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) return usage();
  const std::string what = argv[1], how = argv[2];
  if ((what != "compress" && what != "decompress") ||
      (how != "buffer" && how != "object" && how != "c" && how != "grow" && how != "into"))
    return usage();
  std::ifstream f(argv[3], std::ios::binary);
  if (!f) return usage();
  const bytes unit{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  const long copies = argc == 5 ? std::atol(argv[4]) : 1;
  bytes in;
  in.reserve(unit.size() * static_cast<std::size_t>(copies));
  for (long i = 0; i < copies; ++i) in.insert(in.end(), unit.begin(), unit.end());
  if (what == "decompress") in = huff::compress_buffer(in);

  std::size_t size = 0;
  std::uint64_t sum = 0;
  // The call's CPU time, the object's room touched before it.
  std::clock_t began = 0, ended = 0;
  std::optional<room_sink> room;
  if (how == "buffer") {
    began = std::clock();
    const bytes out = what == "compress" ? huff::compress_buffer(in) : huff::decompress_buffer(in);
    ended = std::clock();
    size = out.size();
    sum = checksum(out.data(), out.size());
  } else if (how == "c") {
    void* out = nullptr;
    began = std::clock();
    const huff_status s = what == "compress" ? huff_compress(in.data(), in.size(), &out, &size, nullptr)
                                             : huff_decompress(in.data(), in.size(), &out, &size, nullptr);
    ended = std::clock();
    if (s != HUFF_OK) return 1;
    sum = checksum(static_cast<const std::uint8_t*>(out), size);
    huff_free(out);
  } else if (how == "grow") {
    huff::memory_source src(in.data(), in.size());
    huff::vector_sink out;
    began = std::clock();
    huff::decompress_stream(src, out);
    ended = std::clock();
    size = out.bytes.size();
    sum = checksum(out.bytes.data(), out.bytes.size());
  } else if (how == "into" && what == "compress") {
    huff::compressor c;
    bytes out;
    {
      huff::compressor sizer;
      sizer.count(in.data(), in.size());
      out.assign(static_cast<std::size_t>(sizer.info().archive_size), 1);  // touched: every page written
    }
    began = std::clock();
    c.count(in.data(), in.size());
    size = c.encode_into(in.data(), in.size(), out.data(), out.size());
    ended = std::clock();
    sum = checksum(out.data(), size);
  } else if (how == "into") {
    huff::memory_source src(in.data(), in.size());
    huff::decompressor d;
    bytes out(static_cast<std::size_t>(huff::read_info(in).length), 1);  // touched: every page written
    began = std::clock();
    d.read_header(src);
    size = d.decode_into(out.data(), out.size());
    ended = std::clock();
    sum = checksum(out.data(), size);
  } else if (what == "compress") {
    huff::compressor c;
    // The room is the archive's size, known after counting: set aside for
    // the count of an input of the same bytes, so that the call is timed
    // whole.
    {
      huff::compressor sizer;
      sizer.count(in.data(), in.size());
      room.emplace(static_cast<std::size_t>(sizer.info().archive_size));
    }
    room_sink& out = *room;
    began = std::clock();
    c.count(in.data(), in.size());
    c.encode(in.data(), in.size(), out);
    ended = std::clock();
    size = out.size();
    sum = checksum(out.data(), out.size());
  } else {
    huff::memory_source src(in.data(), in.size());
    huff::decompressor d;
    room.emplace(static_cast<std::size_t>(huff::read_info(in).length));
    room_sink& out = *room;
    began = std::clock();
    d.read_header(src);
    d.decode(out);
    ended = std::clock();
    size = out.size();
    sum = checksum(out.data(), out.size());
  }
  std::printf("%s %s: %zu bytes, checksum %016llx, the call %.0f ms of CPU\n", what.c_str(), how.c_str(), size,
              static_cast<unsigned long long>(sum), 1000.0 * static_cast<double>(ended - began) / CLOCKS_PER_SEC);
  return 0;
}
