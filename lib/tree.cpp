// SPDX-License-Identifier: MIT
#include "tree.h"

namespace huff {

code_tree build_tree(const counts& mas, int n) {
  code_tree tree;
  // n leaves and n - 1 inner nodes; one node without a symbol when n is 0.
  tree.nodes.reserve(2 * static_cast<std::size_t>(n) + 1);
  std::vector<node*> live;
  live.reserve(static_cast<std::size_t>(n));
  // One leaf per non-zero count, in ascending byte order. The reserve above keeps these pointers
  // valid as long as n is the number of non-zero counts.
  for (int b = 0; b < table_size; ++b) {
    if (mas[static_cast<std::size_t>(b)] == 0) continue;
    node& leaf = tree.nodes.emplace_back();
    leaf.weight = static_cast<std::int64_t>(mas[static_cast<std::size_t>(b)]);
    leaf.symbol = static_cast<std::uint8_t>(b);
    live.push_back(&leaf);
  }
  // All counts are zero: the root is a lone node of weight 0 with no children.
  if (live.empty()) {
    tree.root = &tree.nodes.emplace_back();
    return tree;
  }
  // Stable insertion sort by non-increasing weight.
  for (std::size_t i = 1; i < live.size(); ++i) {
    node* x = live[i];
    std::size_t j = i;
    for (; j > 0 && live[j - 1]->weight < x->weight; --j) live[j] = live[j - 1];
    live[j] = x;
  }
  // Example: weights A 3, B 1, C 1 give [A, B, C]. C and B merge into N (weight 2, left B, right
  // C), which is put after A. Then N and A merge into the root (left A, right N), giving the codes
  // A "0", B "10" and C "11".
  while (live.size() > 1) {
    node* a = live.back();
    live.pop_back();
    node* b = live.back();
    live.pop_back();
    node& m = tree.nodes.emplace_back();
    m.weight = a->weight + b->weight;
    m.left = b;
    m.right = a;
    a->parent = &m;
    b->parent = &m;
    // After every live node that is not lighter than m.
    std::size_t j = live.size();
    while (j > 0 && live[j - 1]->weight < m.weight) --j;
    live.insert(live.begin() + static_cast<std::ptrdiff_t>(j), &m);
  }
  tree.root = live.front();
  return tree;
}

namespace {

// Each child's code is its parent's plus its bit, and its depth is one more. A root that is a leaf
// is stored only with a non-zero weight, so the symbol-less node of an empty input stores nothing.
void make_codes(node* p, code_table& codemas, int bit, const node* root) {
  if (p != root) {
    p->code = p->parent->code;
    p->code.push_back(bit ? '1' : '0');
  }
  if (p->left == nullptr) {
    if (p != root || p->weight > 0) codemas[p->symbol] = p->code;
    return;
  }
  p->left->depth = p->depth + 1;
  p->right->depth = p->depth + 1;
  make_codes(p->left, codemas, 0, root);
  make_codes(p->right, codemas, 1, root);
}

}  // namespace

void make_codes(code_tree& tree, code_table& codemas) { make_codes(tree.root, codemas, 0, tree.root); }

}  // namespace huff
