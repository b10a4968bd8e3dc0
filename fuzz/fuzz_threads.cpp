// SPDX-License-Identifier: MIT
// The restore as it runs with threads: blocks of lanes started at guessed
// code boundaries, several in flight, joined as the decoding before them
// reaches them. The same archive restored with 2 to 5 threads, all awake
// at once whatever the machine's cores, through reads of a size the fuzzer
// chooses, against the one-thread restore.
//
// Input layout:
//   byte 0      bits 0-1 threads - 2 (2 to 5 threads); bits 2-3 the most
//               bytes a read gives (no limit, 4,099, 65,543 or 300,007;
//               with HUFF_SMALL_BLOCKS no limit, 131, 2,053 or 41,017);
//               bits 4-7 the data field's size: the message is repeated
//               up to (bits + 1) eighths of the read window of it (128 KiB
//               each, 2 MiB at most, or a message of 4 windows): up to 16
//               blocks of 8 lanes (72 with HUFF_SMALL_BLOCKS), and past the
//               window
//   the rest    a code shape and a message as fuzz_archive.h lays them out
//               (the repeat in its flags is not used)
//
// Undamaged archives must restore the message; damaged ones must be
// accepted or refused as the one-thread restore does, with the same status,
// and restore the same bytes when accepted: through a sink, and into memory
// (nothing written past the length).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "decompress.h"
#include "fuzz_archive.h"
#include "fuzz_check.h"
#include "huff/codec.h"
#include "huff/error.h"
#include "input_buffer.h"
#include "team.h"

namespace {

using huff::fuzz::bytes;

constexpr std::size_t max_message = 4 * huff::read_window;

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

// The restore on one thread, as a program makes it.
outcome restore_alone(std::span<const std::uint8_t> arc) {
  huff::options opt;
  opt.threads = 1;
  try {
    huff::memory_source in(arc.data(), arc.size());
    huff::vector_sink out;
    huff::decompress_stream(in, out, opt);
    return {std::move(out.bytes), HUFF_OK};
  } catch (const huff::bad_archive& e) {
    return {std::nullopt, e.code()};
  }
}

// The restore on a team of `threads`, as the decompressor makes it, but
// with all of them awake at once whatever the machine's cores: the blocks
// in flight (two for 2 or 3 threads, three for 4 or 5) and so what an input
// does are the same on every machine.
//
// One team for each number of threads serves every input, as a
// decompressor's team serves every archive it restores: starting threads
// anew for each input took 30% of an input's time (10.8 ms against 7.6 with
// small blocks, on two busy cores). A restore leaves nothing to the next but
// sleeping threads and the count of jobs started; a fault that depended on
// them would show in the replay, which runs the corpus in one process.
//
// With `into_memory`, the restore writes into memory of the declared length
// and a few bytes more, which must stay as they were; an archive that
// declares more than max_message is only restored through a sink.
outcome restore_on_team(std::span<const std::uint8_t> arc, unsigned threads, std::size_t most, bool into_memory) {
  static huff::team teams[] = {{2, {}, 2}, {3, {}, 3}, {4, {}, 4}, {5, {}, 5}};
  constexpr std::size_t past = 64;
  constexpr std::uint8_t untouched = 0xa5;
  try {
    huff::team& t = teams[threads - 2];
    short_reads in(arc, most);
    huff::input_buffer window(in, huff::read_window_size(t.awake_at_once()));
    const huff::archive a = huff::read_archive(window);
    if (into_memory && a.length <= max_message) {
      const auto n = static_cast<std::size_t>(a.length);
      bytes room(n + past, untouched);
      huff::decode_data(a, window, huff::output{nullptr, room.data(), nullptr}, &t);
      huff::fuzz::check(std::count(room.begin() + static_cast<long>(n), room.end(), untouched) == past,
                        "a restore into memory wrote past the length");
      room.resize(n);
      return {std::move(room), HUFF_OK};
    }
    huff::vector_sink out;
    huff::decode_data(a, window, out, &t);
    return {std::move(out.bytes), HUFF_OK};
  } catch (const huff::bad_archive& e) {
    return {std::nullopt, e.code()};
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  huff::fuzz::keep_freed_memory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace huff;
  fuzz::reader r{std::span<const std::uint8_t>(data, size)};
  const std::uint8_t knobs = r.byte();
  const unsigned threads = 2 + (knobs & 3u);
#ifdef HUFF_SMALL_BLOCKS
  static constexpr std::size_t read_sizes[] = {SIZE_MAX, 131, 2053, 41017};
#else
  static constexpr std::size_t read_sizes[] = {SIZE_MAX, 4099, 65543, 300007};
#endif
  const std::size_t most = read_sizes[knobs >> 2 & 3];
  const std::uint64_t field_bits = ((std::uint64_t{knobs} >> 4) + 1) * (read_window / 8) * 8;
  const fuzz::built_archive b = fuzz::build_archive(r, {field_bits, max_message, true});

  const outcome one = restore_alone(b.arc);
  for (const bool into_memory : {false, true}) {
    const outcome many = restore_on_team(b.arc, threads, most, into_memory);
    fuzz::check(many.restored.has_value() == one.restored.has_value(),
                "threads and one thread disagree on accepting the archive");
    fuzz::check(many.why == one.why, "threads and one thread refuse the archive for different reasons");
    if (many.restored) fuzz::check(*many.restored == *one.restored, "threads and one thread restore different bytes");
    if (!b.damaged) fuzz::check(many.restored && *many.restored == b.message, "archive does not restore its message");
  }
  return 0;
}
