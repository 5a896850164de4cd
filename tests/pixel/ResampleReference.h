// The area-averaging procedure written out literally and slowly, as the oracle
// the fast resampler is compared with byte for byte.
//
// Per target pixel: spans from positions p = (i / T) * S in long double rounded
// to double, recomputed for every pixel; for each source pixel of the span, rows
// outer and columns inner, sum = double(sum + (c * wx) * wy) in long double,
// likewise the weight sum with wx * wy; channel = rintl(sum / weights).
#pragma once

#include "pixel/Bitmap.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace quill::reference {

struct Span {
    int start = 0;
    int end = 0;
    double startWeight = 0;
    double endWeight = 0;
};

inline Span span(int T, int S, int i)
{
    using Ld = long double;
    Span s;
    double p = double((Ld(i) / Ld(T)) * Ld(S));
    s.start = int(p);
    s.startWeight = double(1.0L - (Ld(p) - Ld(s.start)));
    double q = double((Ld(i + 1) / Ld(T)) * Ld(S));
    if (q == std::trunc(q)) {
        s.end = int(q) - 1;
        s.endWeight = 1.0;
    } else {
        s.end = int(q);
        s.endWeight = double(Ld(q) - Ld(s.end));
    }
    if (s.start == s.end) {
        s.startWeight = double(Ld(s.startWeight) + Ld(s.endWeight) - 1.0L);
        s.endWeight = s.startWeight;
    }
    return s;
}

struct Stats {
    long nearHalfLanes = 0; // quotients within 1e-9 of a half (ties included)
    long exactHalfLanes = 0; // quotients exactly on a half
};

// Target bytes (B, G, R, 0 per pixel, rows packed) of resampling `source`
// (pf32bit, width and height > 0) to tw x th. A source with opacity has its
// fourth byte averaged like the colour bytes: B, G, R, A.
inline std::vector<std::uint8_t> resample(const TBitmap& source, int tw, int th, Stats* stats = nullptr)
{
    using Ld = long double;
    const int sw = source.Width(), sh = source.Height();
    std::vector<std::uint8_t> out(std::size_t(tw) * std::size_t(th) * 4);
    for (int y = 0; y < th; ++y) {
        const Span ys = span(th, sh, y);
        for (int x = 0; x < tw; ++x) {
            const Span xs = span(tw, sw, x);
            double sb = 0, sg = 0, sr = 0, sa = 0, sw8 = 0;
            for (int r = ys.start; r <= ys.end; ++r) {
                const std::uint8_t* row = source.ScanLineRead(r);
                double wy = r == ys.start ? ys.startWeight : r == ys.end ? ys.endWeight : 1.0;
                for (int c = xs.start; c <= xs.end; ++c) {
                    double wx = c == xs.start ? xs.startWeight : c == xs.end ? xs.endWeight : 1.0;
                    const std::uint8_t* p = row + 4 * std::size_t(c);
                    sb = double(Ld(sb) + (Ld(p[0]) * wx) * wy);
                    sg = double(Ld(sg) + (Ld(p[1]) * wx) * wy);
                    sr = double(Ld(sr) + (Ld(p[2]) * wx) * wy);
                    sa = double(Ld(sa) + (Ld(p[3]) * wx) * wy);
                    sw8 = double(Ld(sw8) + Ld(wx) * wy);
                }
            }
            std::uint8_t* t = out.data() + (std::size_t(y) * std::size_t(tw) + std::size_t(x)) * 4;
            const double sums[4] = { sb, sg, sr, sa };
            const int channels = source.HasOpacity() ? 4 : 3;
            for (int k = 0; k < channels; ++k) {
                Ld m = Ld(sums[k]) / Ld(sw8);
                if (stats) {
                    Ld off = std::fabs(m - std::floor(m) - 0.5L);
                    stats->nearHalfLanes += off <= 1e-9L;
                    stats->exactHalfLanes += off == 0;
                }
                t[k] = std::uint8_t(int(rintl(m)));
            }
            if (channels == 3)
                t[3] = 0;
        }
    }
    return out;
}

} // namespace quill::reference
