// SPDX-License-Identifier: MIT
#include "cpu.h"

#if HUFF_DISPATCH_X86
#include <cpuid.h>
#endif

namespace huff {

cpu_variant best_cpu_variant() {
#if HUFF_DISPATCH_X86
  static const cpu_variant best = [] {
    __builtin_cpu_init();
    // MOVBE (loads and stores that reverse the bytes) is not among the
    // features every compiler's __builtin_cpu_supports knows: CPUID leaf 1.
    unsigned a = 0, b = 0, c = 0, d = 0;
    const bool movbe = __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_MOVBE) != 0;
    return movbe && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") ? cpu_variant::bmi2
                                                                                       : cpu_variant::portable;
  }();
  return best;
#else
  return cpu_variant::portable;
#endif
}

bool cpu_runs(cpu_variant v) { return v == cpu_variant::portable || v == best_cpu_variant(); }

std::vector<cpu_variant> cpu_variants() {
  std::vector<cpu_variant> v{cpu_variant::portable};
  if (cpu_runs(cpu_variant::bmi2)) v.push_back(cpu_variant::bmi2);
  return v;
}

}  // namespace huff
