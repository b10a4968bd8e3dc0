/*
 * Produces the progress lines by keeping one line's text, copying it into reserved writer space
 * and bumping its decimal digits in place.
 */
#include "k_lines.h"

namespace huff {

// Carries from the last digit leftwards. When every digit is 9, the digits and the newline move
// right, so k=99 becomes k=100.
void k_lines::increment() {
  std::size_t i = len_ - 2;  // last digit
  while (line_[i] == '9') {
    line_[i] = '0';
    if (i == 2) {
      // All nines: one digit more.
      std::memmove(line_ + 3, line_ + 2, len_ - 2);
      line_[2] = '1';
      ++len_;
      return;
    }
    --i;
  }
  ++line_[i];
}

void k_lines::emit(stdout_writer& out, std::uint64_t n) {
  constexpr std::size_t block = 1 << 16;
  while (n > 0) {
    char* dst = out.reserve(block + 11 * sizeof line_);
    std::size_t used = 0;
    while (n > 0 && used < block) {
      // At k=120 this writes the lines for 120 to 129, sets the line to 129 and increments it to
      // 130.
      if (line_[len_ - 2] == '0' && n >= 10) {
        // Ten lines that differ in their last digit only.
        for (char d = '0'; d <= '9'; ++d) {
          std::memcpy(dst + used, line_, sizeof line_);
          dst[used + len_ - 2] = d;
          used += len_;
        }
        line_[len_ - 2] = '9';
        increment();
        n -= 10;
        continue;
      }
      std::memcpy(dst + used, line_, sizeof line_);
      used += len_;
      increment();
      --n;
    }
    out.commit_reserved(used);
  }
}

}  // namespace huff
