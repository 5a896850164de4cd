// Which instruction-set variant of the hand-tuned inner loops runs.
//
// The resampler, the rotation and the JPEG writer keep their inner loops in
// portable C++ and built for AVX2 (under Sse2 they run their portable loops).
// All give the same bytes; the best set the processor has is chosen once at run
// time, for every module at once. Tests run their checks under each set the
// processor has. Under Avx2, a module may run a wider variant where the
// processor has one (the colour conversion's AVX-512 loop, with VBMI); it
// gives the same bytes too.
#pragma once

#include <optional>

// Defined where the AVX2 variants are built (x86-64 with GCC or Clang).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUILL_KERNELS_X86 1
#endif

namespace quill {

enum class KernelSet { Portable, Sse2, Avx2 };

// Whether this processor and build can run `set`. Portable: always.
bool processorHas(KernelSet set);

// The set every kernel module uses now: the best the processor has, or the one
// a test forced.
KernelSet activeKernelSet();

// For tests: make every kernel module use `set` (which the processor must have:
// a set it lacks is ignored), or choose by processor again (nullopt).
void forceKernelSet(std::optional<KernelSet> set);

} // namespace quill
