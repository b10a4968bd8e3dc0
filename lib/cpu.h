// SPDX-License-Identifier: MIT
// The machine code variants of the hot loops (decoding and the encoder's
// pair loop), and the one this processor runs. Every variant gives the same
// bytes; `portable` runs anywhere, `bmi2` (x86-64 with GCC or clang) only
// where the processor has BMI1, BMI2 and MOVBE, which its shifts without
// flags, its bit counts and its byte-reversing loads and stores use.
#pragma once

#include <cstdint>
#include <vector>

// The loops are compiled a second time, with __attribute__((target)), for
// x86-64 processors with BMI1, BMI2 and MOVBE, and chosen at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define HUFF_DISPATCH_X86 1
#else
#define HUFF_DISPATCH_X86 0
#endif

namespace huff {

enum class cpu_variant : std::uint8_t { portable, bmi2 };

// The fastest variant this processor runs, found once.
cpu_variant best_cpu_variant();
// Below this many bytes of work, the variants' difference is smaller than
// the cost of asking the processor (an instruction that traps in a virtual
// machine): `portable` is taken without asking.
inline constexpr std::uint64_t cpu_check_min = std::uint64_t{1} << 16;
// The variant for a loop over `bytes` bytes: best_cpu_variant(), or
// `portable` below cpu_check_min without asking.
cpu_variant cpu_variant_for(std::uint64_t bytes);
// Whether this processor runs v.
bool cpu_runs(cpu_variant v);
// The variants this processor runs, `portable` first.
std::vector<cpu_variant> cpu_variants();

}  // namespace huff
