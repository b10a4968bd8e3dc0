// SPDX-License-Identifier: MIT
// Arbitrary bytes restored as an archive. The decoder must either restore
// them or refuse them with bad_archive: no crash, no hang, no read out of
// bounds and no allocation out of proportion to the archive. Whatever the
// fast decoder accepts, the plain tree walk must accept with the same bytes,
// and whatever it refuses, the tree walk must refuse.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "decompress.h"
#include "huff/error.h"
#include "fuzz_check.h"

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
  const auto data_at = static_cast<std::size_t>(window.base() + window.pos_);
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
  return 0;
}
