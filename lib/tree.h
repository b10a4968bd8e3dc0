// SPDX-License-Identifier: MIT
// Code tree construction: the Huffman tree over the input's byte counts and
// the code string of every byte value that occurs.
#pragma once

#include <vector>

#include "code_types.h"

namespace huff {

// The compressor's tree. Nodes live in `nodes` (never reallocated after
// build_tree), so `root` and every child pointer stay valid as long as the
// tree does.
struct code_tree {
  code_tree() = default;
  // Nodes point at each other: a tree may be moved but not copied.
  code_tree(const code_tree&) = delete;
  code_tree& operator=(const code_tree&) = delete;
  code_tree(code_tree&&) = default;
  code_tree& operator=(code_tree&&) = default;

  std::vector<node> nodes;
  node* root = nullptr;
};

// Builds the tree from the counts `mas`, of which `n` are non-zero.
//
// The merge order decides every code bit, so it is fixed: the live nodes are
// kept in a list ordered by non-increasing weight, leaves first in ascending
// byte order. Each round takes the last node (A) and the one before it (B),
// and puts their parent N (left B, right A) after every live node of equal
// or greater weight. Among equal weights the node standing later is merged
// first: the higher byte value, and a new node before older ones.
code_tree build_tree(const counts& mas, int n);

// Gives every node its code (root empty; "0" to the left child, "1" to the
// right) and copies the codes of the leaves into codemas. Entries of byte
// values that do not occur are left as they are.
void make_codes(code_tree& tree, code_table& codemas);

}  // namespace huff
