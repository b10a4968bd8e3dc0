// SPDX-License-Identifier: MIT
// Arbitrary input compressed and restored: the archive has the size its
// header and code table promise, is the same when the input is encoded in
// pieces (as the command line reads it), and restores the input byte for
// byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "compress.h"
#include "decompress.h"
#include "format.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace huff;
  const std::span<const std::uint8_t> in(data, size);
  const std::vector<std::uint8_t> arc = compress_buffer(in);

  counts mas{};
  count_bytes(data, size, mas);
  const code_table codemas = make_code_table(mas);
  const std::string head = write_header(mas, codemas);
  fuzz::check(arc.size() == head.size() + format::data_bytes(total_bits(mas, codemas)),
              "archive size differs from header, table and data field");
  fuzz::check(std::memcmp(head.data(), arc.data(), head.size()) == 0,
              "archive does not start with its header and table");

  // In pieces of one size picked from the input: bits left pending between
  // calls must come out the same.
  const std::size_t piece = size == 0 ? 1 : 1 + data[size / 2] % 97;
  std::vector<std::uint8_t> streamed(head.begin(), head.end());
  encoder enc(mas, codemas);
  for (std::size_t at = 0; at < size; at += piece) enc.encode(data + at, std::min(piece, size - at), streamed);
  enc.finish(streamed);
  fuzz::check(!enc.saw_uncoded(), "encoder saw a byte value without a code");
  fuzz::check(streamed == arc, "archive encoded in pieces differs");

  const std::vector<std::uint8_t> out = decompress_buffer(arc);
  fuzz::check(out.size() == size && std::equal(out.begin(), out.end(), in.begin()),
              "restored bytes differ from the input");
  return 0;
}
