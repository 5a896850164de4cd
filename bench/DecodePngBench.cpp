// PNG decoding: opening a 24-megapixel photo-like RGB PNG (zlib level 7, Sub
// filter on every row, as our own writer saves) and converting it to a bitmap,
// side by side with Pillow decoding the same file (Image.open(...).load() timed
// inside a Python process, so interpreter start-up is not counted).
#include "BenchImages.h"

#include "codecs/Loaders.h"
#include "pixel/Bitmap.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using namespace quill;

char gPngFile[128]; // removed at exit; a plain array, since static strings are gone by then

void appendData(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<FileBytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// The photo-like picture as an 8-bit RGB PNG, in memory and in /tmp, made once.
const FileBytes& photoPng()
{
    static const FileBytes bytes = [] {
        TBitmap picture = bench::photoLike(6000, 4000);
        FileBytes out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        if (setjmp(png_jmpbuf(png))) {
            std::fprintf(stderr, "libpng could not write the benchmark picture\n");
            std::exit(1);
        }
        png_set_write_fn(png, &out, appendData, nullptr);
        png_set_compression_level(png, 7);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_IHDR(png, info, 6000, 4000, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
            PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_set_bgr(png); // pf32bit rows are blue, green, red, fourth byte
        png_set_filler(png, 0, PNG_FILLER_AFTER); // the fourth byte is dropped
        for (int y = 0; y < 4000; ++y)
            png_write_row(png, const_cast<png_bytep>(picture.ScanLineRead(y)));
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);

        std::snprintf(gPngFile, sizeof gPngFile, "/tmp/quill-bench-photo-6000x4000-%d.png", int(getpid()));
        std::FILE* file = std::fopen(gPngFile, "wb");
        if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size()) {
            std::fprintf(stderr, "cannot write %s\n", gPngFile);
            std::exit(1);
        }
        std::fclose(file);
        std::atexit([] { std::remove(gPngFile); });
        return out;
    }();
    return bytes;
}

// Decode from the file's bytes into the bitmap AssignTo shares.
void BM_DecodePng_LoadAndAssign(benchmark::State& state)
{
    const FileBytes& bytes = photoPng();
    for (auto _ : state) {
        state.PauseTiming();
        FileBytes copy = bytes; // the loader takes the bytes it is given
        state.ResumeTiming();
        auto picture = loadPngFile(std::move(copy));
        TBitmap bitmap;
        bitmap.Assign(picture.get());
        benchmark::DoNotOptimize(bitmap.ScanLineRead(3999));
    }
    state.SetLabel("6000x4000 RGB, level 7, Sub; " + std::to_string(bytes.size() / 1000) + " kB");
}
BENCHMARK(BM_DecodePng_LoadAndAssign)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pillow on the same file: one Python process per iteration reports the time of
// Image.open(path).load() alone. Skipped when Debian's python3-pil is missing.
void BM_DecodePng_Pillow(benchmark::State& state)
{
    photoPng();
    const std::string command = std::string("/usr/bin/python3 -c 'import sys, time\n"
                                            "from PIL import Image\n"
                                            "t, c = time.perf_counter(), time.process_time()\n"
                                            "Image.open(sys.argv[1]).load()\n"
                                            "print(time.perf_counter() - t, time.process_time() - c)' ")
        + gPngFile + " 2>/dev/null";
    double cpuSeconds = 0;
    for (auto _ : state) {
        std::FILE* pipe = popen(command.c_str(), "r");
        double seconds = -1, cpu = 0;
        if (pipe) {
            if (std::fscanf(pipe, "%lf %lf", &seconds, &cpu) != 2)
                seconds = -1;
            pclose(pipe);
        }
        if (seconds < 0) {
            state.SkipWithError("Pillow not available (apt-get install python3-pil)");
            break;
        }
        state.SetIterationTime(seconds);
        cpuSeconds += cpu;
    }
    // The process CPU time of the decoding alone, comparable with our CPU column.
    state.counters["pillow_cpu_ms"] = benchmark::Counter(cpuSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.SetLabel("Pillow Image.open + load, same file");
}
BENCHMARK(BM_DecodePng_Pillow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace
