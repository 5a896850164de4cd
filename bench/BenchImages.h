// Photo-like test pictures for the benchmarks: smooth gradients, texture, hard
// edges and noise, from a fixed seed, so every run times the same pixels.
#pragma once

#include "pixel/Bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quill::bench {

// Reads raw B, G, R, X rows (synth.bgrx for 6000 x 4000, crop.bgrx for 1500 x 1000)
// from the folder named by QUILL_BENCH_IMAGES, so that our figures can be taken
// on exactly the pixels the peer benchmarks use. False when there is none.
inline bool loadRawPicture(TBitmap& b, int width, int height)
{
    const char* folder = std::getenv("QUILL_BENCH_IMAGES");
    if (!folder)
        return false;
    std::string name = width == 6000 && height == 4000 ? "synth.bgrx"
        : width == 1500 && height == 1000              ? "crop.bgrx"
                                                       : "";
    if (name.empty())
        return false;
    std::FILE* f = std::fopen((std::string(folder) + "/" + name).c_str(), "rb");
    if (!f)
        return false;
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        ok = std::fread(row, 4, std::size_t(width), f) == std::size_t(width);
        for (int x = 0; x < width; ++x)
            row[4 * x + 3] = 0;
    }
    std::fclose(f);
    return ok;
}

// A width x height pf32bit bitmap (fourth byte 0) of photo-like content.
inline TBitmap photoLike(int width, int height, std::uint32_t seed = 12345)
{
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetHeight(height);
    b.SetWidth(width);
    if (loadRawPicture(b, width, height))
        return b;
    std::uint32_t state = seed;
    auto next = [&state]() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    // Coarse texture: a small random grid, interpolated.
    constexpr int kGrid = 64;
    float grid[kGrid + 1][kGrid + 1];
    for (auto& row : grid)
        for (float& v : row)
            v = float(next() % 1000) / 1000.0f;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = b.ScanLine(y);
        float gy = float(y) * kGrid / float(height);
        int iy = int(gy);
        float fy = gy - float(iy);
        for (int x = 0; x < width; ++x) {
            float gx = float(x) * kGrid / float(width);
            int ix = int(gx);
            float fx = gx - float(ix);
            float t = (grid[iy][ix] * (1 - fx) + grid[iy][ix + 1] * fx) * (1 - fy)
                + (grid[iy + 1][ix] * (1 - fx) + grid[iy + 1][ix + 1] * fx) * fy;
            std::uint32_t n = next();
            int noise = int(n & 7) - 3;
            int r = int(255.0f * (0.3f + 0.5f * t) * float(x) / float(width)) + noise;
            int g = int(200.0f * t + 40.0f * float(y) / float(height)) + int((n >> 3) & 7) - 3;
            int bl = int(255.0f * (1.0f - t) * float(height - y) / float(height)) + int((n >> 6) & 7) - 3;
            // Hard-edged bands every few hundred pixels.
            if (((x / 311) + (y / 197)) % 5 == 0) {
                r = 255 - r;
                g = g / 2;
            }
            row[4 * x] = std::uint8_t(std::clamp(bl, 0, 255));
            row[4 * x + 1] = std::uint8_t(std::clamp(g, 0, 255));
            row[4 * x + 2] = std::uint8_t(std::clamp(r, 0, 255));
            row[4 * x + 3] = 0;
        }
    }
    return b;
}

} // namespace quill::bench
