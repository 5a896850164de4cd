// Inner loop of rotation by any angle: where each target pixel samples the
// source, by the fast double formula.
//
// Internal to RotateBitmap.cpp (and its tests). The kernel exists three times:
// in portable C++, with SSE2 and with AVX2 instructions, the best one the
// processor has chosen at run time. All give the same offsets wherever they
// do not ask for the extended formula, and that always gives the same one.
#pragma once

#include <cstdint>
#include <optional>

namespace quill::rotate {

// A value of the double formula closer than this to a half-integer may round
// the other way than the extended formula; such pixels are marked `near`.
inline constexpr double kHalfMargin = 0x1p-20;

struct RowSetup {
    double cosAlpha = 0;
    double sinAlpha = 0;
    int tx = 0; // the target's centre column
};

struct Kernels {
    // For the `count` target pixels x0, x0 + 1, ... of the row at vertical
    // offset dy from the target's centre: with dx = x - tx, r = sqrt(dx^2 + dy^2)
    // and q = nearest(r) / r (0 at the centre), a[i] = nearest((dx cos - dy sin) q)
    // and b[i] = nearest((dx sin + dy cos) q), halves to even. near[i] is non-zero
    // where either value lies within kHalfMargin of a half; a[i] and b[i] are then
    // unspecified.
    void (*offsets)(const RowSetup& setup, int dy, int x0, int count, int* a, int* b, std::uint8_t* near);
};

enum class KernelSet { Portable, Sse2, Avx2 };

// The kernels for this processor (or the set a test forced, below).
const Kernels& kernels();
// The kernels of one set, or nullptr when this processor or build lacks it.
const Kernels* kernelsOf(KernelSet set);
// For tests: make kernels() return one set (which the processor must have), or
// choose by processor again (nullopt).
void forceKernels(std::optional<KernelSet> set);

} // namespace quill::rotate
