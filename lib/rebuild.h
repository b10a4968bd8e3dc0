// SPDX-License-Identifier: MIT
// The decoding tree: rebuilt from the code table an archive stores.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "code_types.h"

namespace huff {

// One code table entry as read from an archive.
struct code_entry {
  std::uint8_t symbol = 0;
  std::string code;  // characters '0' and '1', first bit first
};

// A tree whose paths spell the codes. Every node but the root was created on
// the path of some code; a node at the end of a code carries its symbol.
struct decoding_tree {
  decoding_tree() = default;
  // Nodes point at each other: a tree may be moved but not copied.
  decoding_tree(const decoding_tree&) = delete;
  decoding_tree& operator=(const decoding_tree&) = delete;
  decoding_tree(decoding_tree&&) = default;
  decoding_tree& operator=(decoding_tree&&) = default;

  std::vector<node> nodes;  // never reallocated once built
  node* root = nullptr;
};

// Builds the decoding tree of the first chnum entries of mas and checks that
// they form a code this program can decode exactly: every character '0' or
// '1', no byte value twice, no code a prefix of another (or equal to it), and
// no inner node with one child. Two tables pass without being complete: the
// empty table, and one entry with the empty code. Throws bad_archive for any
// other table, and std::bad_alloc if the tree cannot be allocated.
decoding_tree rebuild_tree(const code_entry* mas, int chnum);

}  // namespace huff
