// SPDX-License-Identifier: MIT
#include "cpu.h"

#if HUFF_DISPATCH_X86
#include <cpuid.h>
#endif

namespace huff {

cpu_variant best_cpu_variant() {
#if HUFF_DISPATCH_X86
  // CPUID straight, not __builtin_cpu_supports: that brings in a start-up
  // routine that asks the processor for all its features in every program,
  // whether or not it ever decodes, and each question traps in a virtual
  // machine. Leaf 1 has MOVBE, leaf 7 BMI1 and BMI2.
  static const cpu_variant best = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    const bool movbe = __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_MOVBE) != 0;
    if (!movbe || __get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return cpu_variant::portable;
    return (b & bit_BMI) != 0 && (b & bit_BMI2) != 0 ? cpu_variant::bmi2 : cpu_variant::portable;
  }();
  return best;
#else
  return cpu_variant::portable;
#endif
}

cpu_variant cpu_variant_for(std::uint64_t bytes) {
  return bytes < cpu_check_min ? cpu_variant::portable : best_cpu_variant();
}

bool cpu_runs(cpu_variant v) { return v == cpu_variant::portable || v == best_cpu_variant(); }

std::vector<cpu_variant> cpu_variants() {
  std::vector<cpu_variant> v{cpu_variant::portable};
  if (cpu_runs(cpu_variant::bmi2)) v.push_back(cpu_variant::bmi2);
  return v;
}

}  // namespace huff
