// The streaming entry points of the public codec interface.
#include "huff/codec.h"

#include <stdexcept>
#include <string>

#include "compress.h"
#include "decompress.h"

namespace huff {

namespace {

constexpr std::size_t chunk = 1 << 18;

}  // namespace

// Reads the input twice: once from counting to build the code, then once from encoding to code it.
// Both sources must give the same bytes. The header leaves in the first write, together with the
// first chunk's bits.
void compress_stream(source& counting, source& encoding, sink& out) {
  std::vector<std::uint8_t> buf(chunk);
  counts mas{};
  for (std::size_t n; (n = counting.read(buf.data(), buf.size())) > 0;) count_bytes(buf.data(), n, mas);
  const code_table codemas = make_code_table(mas);
  const std::string head = write_header(mas, codemas);
  std::vector<std::uint8_t> packed(head.begin(), head.end());
  encoder enc(mas, codemas);
  std::uint64_t seen = 0;
  for (std::size_t n; (n = encoding.read(buf.data(), buf.size())) > 0;) {
    seen += n;
    enc.encode(buf.data(), n, packed);
    out.write(packed.data(), packed.size());
    packed.clear();
  }
  // Fewer or more bytes than were counted would leave the header's length wrong for the data that
  // follows it.
  if (seen != total_length(mas) || enc.saw_uncoded())
    throw std::runtime_error("the input read for encoding differs from the input counted");
  enc.finish(packed);
  out.write(packed.data(), packed.size());
}

void decompress_stream(source& in, sink& out) {
  input_buffer window(in, read_window);
  const archive a = read_archive(window);
  decode_data(a, window, out);
}

}  // namespace huff
