// Encoding the resampled picture: each format's writer on a 24-megapixel
// photo-like picture, to memory (a reused buffer, so page faults of a fresh
// buffer are not what is measured) and through the safe file writer to /tmp.
// Counters give the encoded size. Peers (Pillow) are timed separately: see
// bench/README.md, "Encoding".
#include "BenchImages.h"

#include "codecs/GifWriter.h"
#include "codecs/JpegWriter.h"
#include "codecs/PngWriter.h"
#include "codecs/SaveFormats.h"
#include "pixel/Bitmap.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

using namespace quill;

const TBitmap& photo()
{
    static const TBitmap picture = bench::photoLike(6000, 4000);
    return picture;
}

template <typename Encode> void encodeToMemory(benchmark::State& state, Encode encode)
{
    const TBitmap& picture = photo();
    VectorSink sink;
    encode(picture, sink); // warm-up; leaves the buffer at full size
    for (auto _ : state) {
        sink.bytes().clear();
        encode(picture, sink);
        benchmark::DoNotOptimize(sink.bytes().data());
    }
    state.counters["bytes"] = double(sink.bytes().size());
}

void BM_EncodeJpeg(benchmark::State& state)
{
    encodeToMemory(state, [](const TBitmap& b, ByteSink& out) { writeJpeg(b, out); });
}
void BM_EncodePng(benchmark::State& state) { encodeToMemory(state, writePng); }
// The plain single-threaded zlib stream: the reference for the sliced one.
void BM_EncodePngOneSlice(benchmark::State& state)
{
    encodeToMemory(state, [](const TBitmap& b, ByteSink& out) { writePngSlices(b, out, 1); });
}
void BM_EncodeGif(benchmark::State& state) { encodeToMemory(state, writeGif); }
void BM_EncodeBmp(benchmark::State& state)
{
    encodeToMemory(state, [](const TBitmap& b, ByteSink& out) { writeBitmap(b, out, SaveFormat::Bmp); });
}

void BM_SaveFile(benchmark::State& state)
{
    const SaveFormat format = SaveFormat(state.range(0));
    const char* names[] = { "jpg", "gif", "png", "bmp" };
    const std::string path
        = "/tmp/quill-bench-save-" + std::to_string(getpid()) + "." + names[std::size_t(state.range(0))];
    const TBitmap& picture = photo();
    for (auto _ : state)
        saveBitmapFile(picture, path, format);
    std::remove(path.c_str());
    state.SetLabel(names[std::size_t(state.range(0))]);
}

BENCHMARK(BM_EncodeJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_EncodePngOneSlice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_EncodeGif)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeBmp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveFile)
    ->Arg(int(SaveFormat::Jpeg))
    ->Arg(int(SaveFormat::Gif))
    ->Arg(int(SaveFormat::Png))
    ->Arg(int(SaveFormat::Bmp))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

} // namespace
