// SPDX-License-Identifier: MIT
// The fast decoder against the plain tree walk, on archives this target
// builds itself so that the fuzzer also chooses the shape of the code.
//
// The input is an archive's code shape and message as fuzz_archive.h lays
// them out; repeated messages grow up to a data field of 1.5 times the
// decoder's read window (1.5 MiB) or a message of one window, so that the
// data field outgrows the window. Undamaged archives must restore the
// message through both decoders; damaged ones must be accepted or refused
// by both alike, and restore the same bytes when accepted.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "decompress.h"
#include "fuzz_archive.h"
#include "fuzz_check.h"
#include "huff/error.h"

namespace {

using huff::fuzz::bytes;

// Repeated messages grow up to a data field of this many bits, and up to
// this many bytes.
constexpr std::uint64_t max_data_bits = std::uint64_t{huff::read_window} * 3 / 2 * 8;
constexpr std::size_t max_message = huff::read_window;

std::optional<bytes> fast_decode(std::span<const std::uint8_t> arc) {
  try {
    return huff::decompress_buffer(arc);
  } catch (const huff::bad_archive&) {
    return std::nullopt;
  }
}

std::optional<bytes> simple_decode(std::span<const std::uint8_t> arc) {
  try {
    huff::memory_source src(arc);
    // A window that holds the longest header and table (reading them fills
    // at most half of it); smaller than the restore's, for speed.
    huff::input_buffer window(src, std::size_t{1} << 18);
    const huff::archive a = huff::read_archive(window);
    const auto data_at = static_cast<std::size_t>(window.offset());
    return huff::decode_data_simple(a, arc.subspan(data_at));
  } catch (const huff::bad_archive&) {
    return std::nullopt;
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
  const fuzz::built_archive b = fuzz::build_archive(r, {max_data_bits, max_message});

  const std::optional<bytes> fast = fast_decode(b.arc);
  const std::optional<bytes> simple = simple_decode(b.arc);
  fuzz::check(fast.has_value() == simple.has_value(), "fast decoder and tree walk disagree on accepting the archive");
  if (fast) fuzz::check(*fast == *simple, "fast decoder and tree walk restore different bytes");
  if (!b.damaged) fuzz::check(fast && *fast == b.message, "archive does not restore its message");
  return 0;
}
