// SPDX-License-Identifier: MIT
#include "huffz_tree.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace huffcli {

namespace {

// child holds indexes into the node vector, -1 where there is no branch; symbol stays -1 on inner
// nodes.
struct tree_node {
  int child[2] = {-1, -1};
  int symbol = -1;  // a leaf's byte value
  std::uint64_t weight = 0;
};

// The text as a DOT string's contents.
std::string dot_escape(const std::string& s) {
  // Puts a backslash before each quote and backslash, so a"b becomes a\"b.
  std::string r;
  for (const char c : s) {
    if (c == '"' || c == '\\') r += '\\';
    r += c;
  }
  return r;
}

class dot_writer {
 public:
  // Keeps a reference to the nodes, which must outlive the writer; out collects the DOT text.
  dot_writer(const std::vector<tree_node>& nodes, bool with_counts) : nodes_(nodes), with_counts_(with_counts) {}

  // Node `n` reached by `code` from the root, and everything below it.
  void write(int n, std::string& code) {
    const tree_node& t = nodes_[static_cast<std::size_t>(n)];
    // The id is "n" followed by the node's index, the same form the edges below name as their
    // targets.
    std::string id(1, 'n');
    id += std::to_string(n);
    out.append("  ").append(id);
    if (t.symbol >= 0) {
      out.append(" [shape=box, label=\"").append(dot_escape(byte_name(static_cast<unsigned char>(t.symbol))));
      // With counts a leaf shows its weight, otherwise its code; "(empty)" is shown when a single
      // value sits at the root with a code of no bits.
      out.append("\\n").append(with_counts_ ? std::to_string(t.weight) : code.empty() ? "(empty)" : code);
      out.append("\"];\n");
      return;
    }
    out.append(" [label=\"").append(with_counts_ ? std::to_string(t.weight) : "").append("\"];\n");
    // code grows by one digit before each recursive call and shrinks after it, so it always spells
    // the path from the root to the node being written.
    for (int bit = 0; bit < 2; ++bit) {
      const int c = t.child[bit];
      if (c < 0) continue;
      const char digit = bit == 0 ? '0' : '1';
      out.append("  ").append(id).append(" -> n").append(std::to_string(c)).append(" [label=\"");
      out.push_back(digit);
      out.append("\"];\n");
      code.push_back(digit);
      write(c, code);
      code.pop_back();
    }
  }

  std::string out;

 private:
  const std::vector<tree_node>& nodes_;
  bool with_counts_;
};

}  // namespace

std::string byte_name(unsigned char value) {
  switch (value) {
    case '\n':
      return "'\\n'";
    case '\t':
      return "'\\t'";
    case '\r':
      return "'\\r'";
    case '\0':
      return "'\\0'";
    case '\'':
      return "'\\''";
    case '\\':
      return "'\\\\'";
    default:
      break;
  }
  // Eight bytes fit the longest form, a quote, backslash, x, two hex digits, a quote and the
  // terminating zero.
  char buf[8];
  if (value >= 0x20 && value < 0x7f) {
    std::snprintf(buf, sizeof buf, "'%c'", value);
  } else {
    std::snprintf(buf, sizeof buf, "'\\x%02x'", value);
  }
  return buf;
}

std::string code_tree_dot(const huff::archive_info& info, bool with_counts, const std::string& title) {
  // The tree the codes spell out; a valid code fills it completely.
  std::vector<tree_node> nodes;
  for (unsigned v = 0; v < 256; ++v) {
    if (!info.present[v]) continue;
    // The root is made only on the first present value, so a table with none leaves nodes empty
    // and only the graph's frame is written.
    if (nodes.empty()) nodes.emplace_back();
    std::size_t n = 0;
    for (const char bit : info.codes[v]) {
      const int b = bit == '1' ? 1 : 0;
      // Codes sharing a prefix share its nodes; a missing branch gets the index the new node is
      // about to take.
      if (nodes[n].child[b] < 0) {
        nodes[n].child[b] = static_cast<int>(nodes.size());
        nodes.emplace_back();
      }
      n = static_cast<std::size_t>(nodes[n].child[b]);
    }
    nodes[n].symbol = static_cast<int>(v);
    nodes[n].weight = info.counts[v];
  }
  // Number the nodes from the root, 0 before 1, and sum the weights.
  std::vector<tree_node> ordered;
  ordered.reserve(nodes.size());
  // Gives each node its index in preorder, branch 0 before branch 1, before its children are
  // numbered; ordered is then addressed by index since push_back may move it.
  const auto renumber = [&](const auto& self, std::size_t n) -> int {
    const int id = static_cast<int>(ordered.size());
    ordered.push_back(nodes[n]);
    std::uint64_t weight = nodes[n].weight;
    for (int bit = 0; bit < 2; ++bit) {
      if (nodes[n].child[bit] < 0) continue;
      const int c = self(self, static_cast<std::size_t>(nodes[n].child[bit]));
      ordered[static_cast<std::size_t>(id)].child[bit] = c;
      weight += nodes[n].symbol >= 0 ? 0 : ordered[static_cast<std::size_t>(c)].weight;
    }
    // A leaf keeps its count and an inner node takes the sum of its children: leaves of 3 and 5
    // under the root give it 8.
    ordered[static_cast<std::size_t>(id)].weight = weight;
    return id;
  };
  dot_writer w(ordered, with_counts);
  w.out = "digraph huff {\n  label=\"" + dot_escape(title) + "\";\n  node [shape=circle, fontname=\"monospace\"];\n" +
          "  edge [fontname=\"monospace\"];\n";
  if (!nodes.empty()) {
    renumber(renumber, 0);
    std::string code;
    w.write(0, code);
  }
  w.out += "}\n";
  return w.out;
}

}  // namespace huffcli
