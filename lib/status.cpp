// SPDX-License-Identifier: MIT
// The one table of outcomes and their texts: the C interface's
// huff_status_name, the C++ errors' what(), the programs' messages and the
// reasons doc/format.md lists.
#include "huff/huff.h"

#include <cstring>
#include <type_traits>

namespace {

// The number a caller passed as a status, whatever it is: read from the
// parameter's bytes, never as the enumeration, which has no value for a
// number outside its range (999 from a C caller).
int number_of(const huff_status& status) {
  std::underlying_type_t<huff_status> n;
  std::memcpy(&n, &status, sizeof n);
  return static_cast<int>(n);
}

struct reason {
  huff_status code;
  const char* text;
};

constexpr reason reasons[] = {
    {HUFF_OK, "success"},
    {HUFF_NOT_ARCHIVE, "not a huff archive"},
    {HUFF_HEADER_DAMAGED, "archive header is damaged"},
    {HUFF_LENGTH_OUT_OF_RANGE, "archive header gives a length out of range"},
    {HUFF_NEGATIVE_LENGTH, "archive header gives a negative length"},
    {HUFF_COUNT_OUT_OF_RANGE, "archive header gives a byte value count out of range"},
    {HUFF_NO_CODE_TABLE, "archive has no code table but a length of"},
    {HUFF_DUPLICATE_VALUE, "code table lists a byte value twice"},
    {HUFF_BAD_CODE_CHARACTER, "code table holds a character other than 0 and 1"},
    {HUFF_NOT_PREFIX_CODE, "code table is not a prefix code"},
    {HUFF_INCOMPLETE_CODE, "code table is incomplete"},
    {HUFF_TRUNCATED, "archive is truncated"},
    {HUFF_TRAILING_BYTES, "archive is damaged: bytes after the end of the data"},
    {HUFF_NONZERO_PADDING, "archive is damaged: padding bits are not zero"},
    {HUFF_LIMIT_EXCEEDED, "archive declares more bytes than the limit"},
    {HUFF_INPUT_CHANGED, "input changed while it was being compressed"},
    {HUFF_NO_MEMORY, "cannot allocate memory"},
    {HUFF_READ_ERROR, "read error"},
    {HUFF_WRITE_ERROR, "write error"},
    {HUFF_BAD_ARGUMENT, "invalid argument"},
    {HUFF_CALL_ORDER, "called out of order"},
};

}  // namespace

extern "C" {

const char* huff_status_name(huff_status status) {
  const int n = number_of(status);
  for (const reason& r : reasons)
    if (static_cast<int>(r.code) == n) return r.text;
  return "unknown status";
}

// The whole range kept for refusals, also the numbers not given yet: a
// program built today classifies the refusals of a later release.
int huff_status_is_refusal(huff_status status) {
  const int n = number_of(status);
  return n >= 1 && n <= 31;
}

const char* huff_version_string(void) { return HUFF_VERSION_STRING; }

}  // extern "C"
