// SPDX-License-Identifier: MIT
#include "rebuild.h"

#include <array>

#include "format.h"
#include "huff/error.h"

namespace huff {

decoding_tree rebuild_tree(const code_entry* mas, int chnum) {
  decoding_tree t;
  std::size_t total = 1;
  for (int i = 0; i < chnum; ++i) total += mas[i].code.size();
  // There is one node per code character plus the root, so this reserve keeps nodes from
  // reallocating while the parent and child pointers are being set.
  t.nodes.reserve(total);
  t.root = &t.nodes.emplace_back();
  // This runs parallel to nodes and is indexed by position, marking the nodes where a code ends.
  std::vector<bool> leaf(total, false);
  std::array<bool, table_size> seen{};
  auto index = [&](const node* p) { return static_cast<std::size_t>(p - t.nodes.data()); };

  for (int i = 0; i < chnum; ++i) {
    const code_entry& e = mas[i];
    if (seen[e.symbol]) throw bad_archive(HUFF_DUPLICATE_VALUE);
    seen[e.symbol] = true;
    node* p = t.root;
    for (char c : e.code) {
      if (c != format::bit0 && c != format::bit1) throw bad_archive(HUFF_BAD_CODE_CHARACTER);
      // Passing through a node that already ends a code means an earlier code is a prefix of this
      // one.
      if (leaf[index(p)]) throw bad_archive(HUFF_NOT_PREFIX_CODE);
      node*& child = c == format::bit1 ? p->right : p->left;
      if (child == nullptr) {
        node& n = t.nodes.emplace_back();
        n.depth = p->depth + 1;
        n.parent = p;
        child = &n;
      }
      p = child;
    }
    // The end node must be fresh: a leaf already means an equal code, and children mean this code
    // is a prefix of an earlier one.
    if (leaf[index(p)] || p->left != nullptr || p->right != nullptr) throw bad_archive(HUFF_NOT_PREFIX_CODE);
    leaf[index(p)] = true;
    p->symbol = e.symbol;
  }
  // Completeness: every inner node has both children. The root of the empty
  // table and of a one-symbol table has none.
  for (const node& n : t.nodes) {
    if ((n.left == nullptr) != (n.right == nullptr)) throw bad_archive(HUFF_INCOMPLETE_CODE);
    // Only the root can be childless without being a leaf, and that is allowed only for the empty
    // table.
    if (n.left == nullptr && !leaf[index(&n)] && chnum > 0) throw bad_archive(HUFF_INCOMPLETE_CODE);
  }
  return t;
}

}  // namespace huff
