// SPDX-License-Identifier: MIT
// A code as a Graphviz DOT graph, and the byte values as people read them.
#pragma once

#include <string>

#include "huff/codec.h"

namespace huffcli {

// The byte value in single quotes: the character itself when printable,
// else a C escape ('\n', '\t', '\r', '\0', '\x7f').
std::string byte_name(unsigned char value);

// The code tree of `info` as a DOT digraph titled `title`: inner nodes as
// circles, leaves as boxes labelled with the byte value and, `with_counts`,
// its count (inner nodes with their total), else its code. Edges are
// labelled with their bit. Nodes are named n0, n1, ... from the root, each
// path 0 before 1.
std::string code_tree_dot(const huff::archive_info& info, bool with_counts, const std::string& title);

}  // namespace huffcli
