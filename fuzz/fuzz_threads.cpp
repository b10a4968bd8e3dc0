// SPDX-License-Identifier: MIT
// The restore as it runs with threads: blocks of lanes started at guessed
// code boundaries, several in flight, joined as the decoding before them
// reaches them. The same archive restored with 2 to 5 threads, through
// reads of a size the fuzzer chooses, against the one-thread restore.
//
// Input layout:
//   byte 0      bits 0-1 threads - 2 (2 to 5 threads); bits 2-3 the most
//               bytes a read gives (no limit, 4,099, 65,543 or 300,007);
//               bits 4-7 the data field's size: the message is repeated
//               up to (bits + 1) * 128 KiB of it (2 MiB, or a message of
//               4 MiB, at most): up to 16 blocks, and past the read window
//   the rest    a code shape and a message as fuzz_archive.h lays them out
//               (the repeat in its flags is not used)
//
// Undamaged archives must restore the message; damaged ones must be
// accepted or refused as the one-thread restore does, with the same status,
// and restore the same bytes when accepted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_archive.h"
#include "fuzz_check.h"
#include "huff/codec.h"
#include "huff/error.h"

namespace {

using huff::fuzz::bytes;

constexpr std::size_t max_message = std::size_t{4} << 20;

// A memory source that gives at most `most` bytes a read.
class short_reads final : public huff::source {
 public:
  short_reads(std::span<const std::uint8_t> d, std::size_t most) : in_(d.data(), d.size()), most_(most) {}
  std::size_t read(std::uint8_t* buf, std::size_t n) override { return in_.read(buf, std::min(n, most_)); }

 private:
  huff::memory_source in_;
  std::size_t most_;
};

struct outcome {
  std::optional<bytes> restored;
  huff_status why = HUFF_OK;
};

outcome restore(std::span<const std::uint8_t> arc, unsigned threads, std::size_t most) {
  huff::options opt;
  opt.threads = threads;
  try {
    short_reads in(arc, most);
    huff::vector_sink out;
    huff::decompress_stream(in, out, opt);
    return {std::move(out.bytes), HUFF_OK};
  } catch (const huff::bad_archive& e) {
    return {std::nullopt, e.code()};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace huff;
  fuzz::reader r{std::span<const std::uint8_t>(data, size)};
  const std::uint8_t knobs = r.byte();
  const unsigned threads = 2 + (knobs & 3u);
  static constexpr std::size_t read_sizes[] = {SIZE_MAX, 4099, 65543, 300007};
  const std::size_t most = read_sizes[knobs >> 2 & 3];
  const std::uint64_t field_bits = ((std::uint64_t{knobs} >> 4) + 1) * (std::uint64_t{128} << 10) * 8;
  const fuzz::built_archive b = fuzz::build_archive(r, {field_bits, max_message, true});

  const outcome many = restore(b.arc, threads, most);
  const outcome one = restore(b.arc, 1, SIZE_MAX);
  fuzz::check(many.restored.has_value() == one.restored.has_value(),
              "threads and one thread disagree on accepting the archive");
  fuzz::check(many.why == one.why, "threads and one thread refuse the archive for different reasons");
  if (many.restored) fuzz::check(*many.restored == *one.restored, "threads and one thread restore different bytes");
  if (!b.damaged) fuzz::check(many.restored && *many.restored == b.message, "archive does not restore its message");
  return 0;
}
