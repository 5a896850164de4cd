// BMP decoding speed: a 24-bit 6000 x 4000 file should load at memory speed.
// BM_CopyPixelBytes is the yardstick: fresh pixel storage of the same size
// filled by one memcpy.
#include "codecs/BmpCodec.h"
#include "pixel/Bitmap.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// A bottom-up uncompressed BMP of width x height at 24 or 32 bits, with
// varied pixel bytes.
quill::FileBytes makeBmp(int width, int height, int bits)
{
    const std::size_t rowBytes = (std::size_t(width) * std::size_t(bits) + 31) / 32 * 4;
    quill::FileBytes b(54 + rowBytes * std::size_t(height));
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, std::uint32_t(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, std::uint32_t(width));
    put32(22, std::uint32_t(height));
    b[26] = 1;
    b[28] = std::uint8_t(bits);
    std::uint32_t state = 12345;
    for (std::size_t i = 54; i < b.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        b[i] = std::uint8_t(state >> 24);
    }
    return b;
}

void BM_DecodeBmp(benchmark::State& state)
{
    const auto file = makeBmp(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    for (auto _ : state) {
        quill::TBitmap bmp = quill::decodeBitmapFile(file.data(), file.size());
        benchmark::DoNotOptimize(bmp.ScanLineRead(0));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
}
BENCHMARK(BM_DecodeBmp)->Args({ 6000, 4000, 24 })->Args({ 6000, 4000, 32 })->Unit(benchmark::kMillisecond);

void BM_CopyPixelBytes(benchmark::State& state)
{
    const auto file = makeBmp(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    for (auto _ : state) {
        quill::PixelStorage storage(file.size() - 54);
        std::memcpy(storage.data(), file.data() + 54, storage.size());
        benchmark::DoNotOptimize(storage.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
}
BENCHMARK(BM_CopyPixelBytes)->Args({ 6000, 4000, 24 })->Unit(benchmark::kMillisecond);

} // namespace
