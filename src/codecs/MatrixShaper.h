// The conversion of a matrix-shaper RGB profile's colours to sRGB, computed
// directly: three tone curves, a 3 x 3 matrix, and the sRGB encoding.
//
// For a profile that describes its colours with three tone curves and three
// colourants (no lookup tables) and whose curves give black at 0, the relative
// colorimetric conversion to sRGB is the same for every colour:
//
//   lin_k = curve_k(v_k / 255)                 k = red, green, blue (float)
//   o_j   = M[j][0] lin_r + M[j][1] lin_g + M[j][2] lin_b
//   v'_j  = round(255 * encode(min(o_j, 1)))   0 below 0, 255 above 255
//
// where M is sRGB's colourant matrix inverted times the profile's (both D50,
// as the profile stores them) and encode is the sRGB curve (12.92 x up to
// 0.0031308, 1.055 x^(1/2.4) - 0.055 above). Black-point compensation changes
// nothing when both black points are at zero.
//
// The arithmetic, the same on every processor (every kernel gives the same
// bytes): lin_k are floats from a 256-entry table per channel; o_j is
// fmaf(M[j][2], lin_b, fmaf(M[j][1], lin_g, M[j][0] * lin_r)) in floats; with
// x = fminf(o_j, 1):
//   x <= 0.0031308f:  y = x * 3294.6f
//   otherwise:        e = the exponent field of x (118 to 127), m = x's
//                     mantissa with the exponent of 1.0, t = m - 1.5f,
//                     p = the degree-5 polynomial of kEncodeMantissa in t
//                     (Horner, fmaf), y = fmaf(p, kEncodeOctave[e & 15], -14.025f)
//   v'_j = y rounded to nearest, halves to even, then clamped to 0 .. 255.
// The polynomial stands for m^(1/2.4) within 2e-6 of it, and the octave table
// holds 255 * 1.055 * 2^((e - 127) / 2.4): y is within 0.001 of the exact
// value, so a sample differs from an exact conversion only when that lies
// within 0.001 of a half level, and then by one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quill {

struct MatrixShaper {
    // Linear light of each 8-bit level, per channel: red, green, blue; each
    // within 0 .. 1.
    float curves[3][256];
    // Rows: sRGB red, green, blue; columns: the profile's red, green, blue.
    float matrix[3][3];
    // The curves' floats as four planes of bytes, lowest byte first, for the
    // kernels that look bytes up in registers; fillCurveBytes() makes them.
    alignas(64) std::uint8_t curveBytes[3][4][256];

    void fillCurveBytes();
};

// How the pixels MatrixShaper converts are laid out: 3 or 4 bytes a pixel
// (a fourth byte is copied unchanged), red or blue first.
struct ShaperLayout {
    int bytesPerPixel;
    bool redFirst;
};

// Converts `pixels` pixels from `in` to `out` (the same buffer or apart, not
// overlapping otherwise). Uses the widest kernel the processor and the active
// kernel set allow; every kernel gives the same bytes.
void convertMatrixShaper(
    const MatrixShaper& shaper, ShaperLayout layout, const std::uint8_t* in, std::uint8_t* out, std::size_t pixels);

// The plain rule above, one sample; for tests and the kernels' ends.
std::uint8_t encodeSrgbSample(float linear);

} // namespace quill
