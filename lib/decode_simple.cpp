// SPDX-License-Identifier: MIT
// The plain walk of the decoding tree, one bit at a time: the reference the
// fast decoder is tested against. Apart from the decoder so that fuzz
// builds can leave its comparisons untraced (see CMakeLists.txt).
#include <cstdint>
#include <span>
#include <vector>

#include "bitstream.h"
#include "decompress.h"
#include "huff/error.h"

namespace huff {

std::vector<std::uint8_t> decode_data_simple(const archive& a, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out;
  const bit_reader bits{data.data()};
  std::uint64_t bit = 0;
  const std::uint64_t total = std::uint64_t{data.size()} * 8;
  for (std::uint64_t k = 0; k < a.length; ++k) {
    const node* p = a.tree.root;
    while (p->right != nullptr) {
      if (bit >= total) throw bad_archive(HUFF_TRUNCATED);
      p = bits.bit(bit) ? p->right : p->left;
      ++bit;
    }
    out.push_back(p->symbol);
  }
  if (bit / 8 >= data.size()) throw bad_archive(HUFF_TRUNCATED);
  if (bit / 8 + 1 < data.size()) throw bad_archive(HUFF_TRAILING_BYTES);
  if ((data[static_cast<std::size_t>(bit / 8)] & (0xff >> (bit % 8))) != 0) throw bad_archive(HUFF_NONZERO_PADDING);
  return out;
}

}  // namespace huff
