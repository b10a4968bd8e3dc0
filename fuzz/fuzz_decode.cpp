// SPDX-License-Identifier: MIT
// Arbitrary bytes restored as an archive. The decoder must either restore
// them or refuse them with bad_archive: no crash, no hang, no read out of
// bounds and no allocation out of proportion to the archive. Whatever the
// fast decoder accepts, the plain tree walk must accept with the same bytes,
// and whatever it refuses, the tree walk must refuse.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "decompress.h"
#include "fuzz_check.h"
#include "huff/codec.h"
#include "huff/error.h"

namespace {

// A table whose root is a leaf (one symbol with the empty code, or no
// entries) restores `length` bytes from no data at all, so its length is not
// bounded by the archive's size. Beyond this many bytes such an archive is
// only parsed, not restored.
constexpr std::uint64_t max_bitless_output = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace huff;
  const std::span<const std::uint8_t> bytes(data, size);

  // Room for the longest header and table (reading them fills at most half
  // the window); a smaller window than the restore's keeps the runs fast.
  constexpr std::size_t header_window = std::size_t{1} << 18;
  memory_source src(bytes);
  input_buffer window(src, header_window);
  archive a;
  try {
    a = read_archive(window);
  } catch (const bad_archive&) {
    return 0;
  }
  const auto data_at = static_cast<std::size_t>(window.offset());
  fuzz::check(data_at <= size, "read_archive went past the end of the archive");
  const bool bitless = a.tree.root->left == nullptr;
  fuzz::check(bitless == (a.tree.root->right == nullptr), "decoding tree root has one child");
  if (bitless && a.length > max_bitless_output) return 0;

  std::optional<std::vector<std::uint8_t>> fast, simple;
  try {
    fast = decompress_buffer(bytes);
  } catch (const bad_archive&) {
  }
  try {
    simple = decode_data_simple(a, bytes.subspan(data_at));
  } catch (const bad_archive&) {
  }
  fuzz::check(fast.has_value() == simple.has_value(), "fast decoder and tree walk disagree on accepting the archive");
  if (fast) {
    fuzz::check(fast->size() == a.length, "restored length differs from the header's");
    fuzz::check(*fast == *simple, "fast decoder and tree walk restore different bytes");
  }

  // Into memory through the decompressor (decompress_buffer is that at the
  // length): room above the length, written only up to it; room below it,
  // refused before a byte is written. Lengths the data field cannot hold
  // are left to decompress_buffer, which does not set them aside.
  if (a.length > std::uint64_t{size} * 8 + 64 && !bitless) return 0;
  constexpr std::size_t past = 17;
  constexpr std::uint8_t untouched = 0xa5;
  const auto n = static_cast<std::size_t>(a.length);
  std::vector<std::uint8_t> room(n + past, untouched);
  for (const std::size_t capacity : {n + past, n > 0 ? n - 1 : n + 1}) {
    decompressor d;
    memory_source from(bytes);
    d.read_header(from);
    std::optional<std::size_t> written;
    try {
      written = d.decode_into(room.data(), capacity);
    } catch (const limit_exceeded&) {
      fuzz::check(capacity < n, "room for the length refused");
      fuzz::check(std::count(room.begin(), room.end(), untouched) == static_cast<long>(room.size()),
                  "bytes written before room below the length was refused");
      continue;
    } catch (const bad_archive&) {
    }
    fuzz::check(capacity >= n, "room below the length taken");
    fuzz::check(written.has_value() == fast.has_value(), "decode_into and decompress_buffer disagree on accepting");
    fuzz::check(std::count(room.begin() + static_cast<long>(n), room.end(), untouched) == past,
                "a restore into memory wrote past the length");
    if (written)
      fuzz::check(*written == n && std::equal(fast->begin(), fast->end(), room.begin()),
                  "decode_into restores other bytes than decompress_buffer");
    std::fill(room.begin(), room.end(), untouched);
  }
  return 0;
}
