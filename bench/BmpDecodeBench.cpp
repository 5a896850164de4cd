// BMP decoding speed: a 24-bit 6000 x 4000 file should load at memory speed.
// BM_CopyPixelBytes is the yardstick: fresh pixel storage of the same size
// filled by one memcpy.
#include "codecs/BmpCodec.h"
#include "pixel/Bitmap.h"
#include "support/BmpBuilder.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

// A bottom-up uncompressed BMP of width x height at 24 or 32 bits, with
// varied pixel bytes.
quill::FileBytes makeBmp(int width, int height, int bits)
{
    quill::test::BmpSpec s;
    s.width = width;
    s.height = height;
    s.bitCount = std::uint16_t(bits);
    s.pixels.resize(quill::test::bmpRowBytes(width, bits) * std::size_t(height));
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : s.pixels) {
        state = state * 1664525u + 1013904223u;
        byte = std::uint8_t(state >> 24);
    }
    return quill::test::makeBmp(s);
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
