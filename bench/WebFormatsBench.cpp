// WebP, HEIF and AVIF: our readers and writers on the 24-megapixel benchmark
// photo (and a 12-megapixel HEIC, a phone's size) beside the whole processes of
// the reference tools of the same libraries: dwebp and heif-convert for
// decoding, cwebp and heif-enc -A for encoding. The tools write the cheapest
// output they have (dwebp PPM, heif-convert Y4M: no RGB conversion at all) and
// read their input from PNG (cwebp, heif-enc), so their rows carry that too.
// BM_HeifDecodeOnly is libheif's own decode to interleaved RGB, the floor of
// our HEIC open (which adds only the copy into the bitmap).
// BM_AvifQuality is the table behind kAvifQuality: PSNR and bytes of the AVIF
// at each quality beside our JPEG at 90 (bench/README.md).
#include "BenchImages.h"

#include "codecs/Loaders.h"
#include "codecs/SaveFormats.h"
#include "pixel/Bitmap.h"

#include <benchmark/benchmark.h>
#include <libheif/heif.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>

namespace {

using namespace quill;
namespace fs = std::filesystem;

// Built on the first call and kept for the whole process, so the 24 MP photo is generated once and
// shared by the file setup, the encoders and the PSNR check.
const TBitmap& photo()
{
    static const TBitmap picture = bench::photoLike(6000, 4000);
    return picture;
}

const fs::path& folder()
{
    static const fs::path dir = [] {
        // The process id in the name keeps two runs at once from writing over each other's files;
        // the folder is created only on the first call.
        fs::path d = fs::temp_directory_path() / ("quill-bench-web-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// A file that cannot be opened gives an empty vector, which the callers take as "missing".
std::vector<std::uint8_t> readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

bool haveTool(const char* name)
{
    // The shell's `command -v` exits with 0 only when the tool is found on the PATH.
    return std::system((std::string("command -v ") + name + " >/dev/null").c_str()) == 0;
}

// The benchmark's files, made once: the photo as PNG, WebP and AVIF (ours),
// and a 12 MP HEIC by heif-enc (we write no HEIC).
const fs::path& file(const char* name)
{
    // All files are written on the first call of any name, outside every timed loop. The HEIC path
    // is entered even when heif-enc is absent, so a later read of it yields no bytes and those
    // benchmarks skip.
    static const std::map<std::string, fs::path> files = [] {
        std::map<std::string, fs::path> f;
        const fs::path d = folder();
        saveBitmapFile(photo(), (d / "photo.png").string(), SaveFormat::Png);
        saveBitmapFile(photo(), (d / "photo.webp").string(), SaveFormat::Webp);
        saveBitmapFile(photo(), (d / "photo.avif").string(), SaveFormat::Avif);
        saveBitmapFile(bench::photoLike(4000, 3000), (d / "photo12.png").string(), SaveFormat::Png);
        if (haveTool("heif-enc"))
            (void)std::system(("heif-enc -q 90 " + (d / "photo12.png").string() + " -o " + (d / "photo12.heic").string()
                + " >/dev/null")
                                  .c_str());
        for (const char* n : { "photo.png", "photo.webp", "photo.avif", "photo12.heic" })
            f[n] = d / n;
        return f;
    }();
    // A name outside the four listed throws std::out_of_range.
    return files.at(name);
}

template <std::unique_ptr<TGraphic> (*load)(FileBytes)> void open(benchmark::State& state, const char* name)
{
    // The file is read before the loop, so disk time stays out of the measurement; the FileBytes
    // built from it is inside.
    const std::vector<std::uint8_t> bytes = readAll(file(name));
    if (bytes.empty()) {
        state.SkipWithError("no such file (heif-enc missing?)");
        return;
    }
    for (auto _ : state) {
        auto picture = load(FileBytes(bytes));
        // Using the width keeps the decode from being optimised away.
        benchmark::DoNotOptimize(picture->Width());
    }
}

// Each iteration times a whole child process started through the shell, startup included; the
// first nonzero exit ends the run with an error row.
void process(benchmark::State& state, const char* tool, const std::string& command)
{
    if (!haveTool(tool)) {
        state.SkipWithError((std::string(tool) + " is missing").c_str());
        return;
    }
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
}

// Calling file() here makes all the input files exist before any tool command is built.
std::string in(const char* name) { return file(name).string(); }
std::string out(const char* name) { return (folder() / name).string(); }

void BM_OpenWebp24MP(benchmark::State& state) { open<loadWebpFile>(state, "photo.webp"); }
void BM_DwebpProcess24MP(benchmark::State& state)
{
    process(state, "dwebp", "dwebp -quiet " + in("photo.webp") + " -ppm -o " + out("dwebp.ppm"));
}
void BM_OpenAvif24MP(benchmark::State& state) { open<loadAvifFile>(state, "photo.avif"); }
void BM_HeifConvertAvifProcess24MP(benchmark::State& state)
{
    process(state, "heif-convert", "heif-convert " + in("photo.avif") + " " + out("avif.y4m") + " >/dev/null");
}
void BM_OpenHeic12MP(benchmark::State& state) { open<loadHeifFile>(state, "photo12.heic"); }
void BM_HeifConvertHeicProcess12MP(benchmark::State& state)
{
    process(state, "heif-convert", "heif-convert " + in("photo12.heic") + " " + out("heic.y4m") + " >/dev/null");
}
void BM_HeifDecodeOnly12MP(benchmark::State& state)
{
    // The bytes outlive every context below, as reading them without a copy requires.
    const std::vector<std::uint8_t> bytes = readAll(file("photo12.heic"));
    if (bytes.empty()) {
        state.SkipWithError("no HEIC (heif-enc missing?)");
        return;
    }
    for (auto _ : state) {
        // A fresh context each iteration, so container parsing is timed together with the decode;
        // release runs in reverse order of creation.
        heif_context* ctx = heif_context_alloc();
        heif_context_read_from_memory_without_copy(ctx, bytes.data(), bytes.size(), nullptr);
        heif_image_handle* handle = nullptr;
        heif_context_get_primary_image_handle(ctx, &handle);
        heif_image* image = nullptr;
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
        heif_image_release(image);
        heif_image_handle_release(handle);
        heif_context_free(ctx);
    }
}

void encode(benchmark::State& state, SaveFormat format, int quality)
{
    SaveOptions options;
    // One value for all three qualities lets this helper serve any format.
    options.webpQuality = options.avifQuality = options.jpegQuality = quality;
    VectorSink sink;
    for (auto _ : state) {
        // Cleared each time, so the "bytes" counter is one file's size and not the sum of all
        // iterations.
        sink.bytes().clear();
        writeBitmap(photo(), sink, format, options);
    }
    state.counters["bytes"] = double(sink.bytes().size());
}

void BM_EncodeWebp24MP(benchmark::State& state) { encode(state, SaveFormat::Webp, kWebpQuality); }
void BM_CwebpProcess24MP(benchmark::State& state)
{
    process(state, "cwebp", "cwebp -quiet -mt -q 90 " + in("photo.png") + " -o " + out("cwebp.webp"));
}
void BM_EncodeAvif24MP(benchmark::State& state) { encode(state, SaveFormat::Avif, kAvifQuality); }
void BM_HeifEncAvifProcess24MP(benchmark::State& state)
{
    process(state, "heif-enc",
        "heif-enc -A -q " + std::to_string(kAvifQuality) + " " + in("photo.png") + " -o " + out("enc.avif")
            + " >/dev/null");
}

double psnr(const TBitmap& a, const TGraphic& decodedGraphic)
{
    TBitmap b;
    b.Assign(&decodedGraphic);
    // Converted to 32 bits so each row lines up byte for byte with the source's four-byte pixels.
    b.SetPixelFormat(pf32bit);
    double squares = 0;
    for (int y = 0; y < a.Height(); ++y) {
        const std::uint8_t* p = a.ScanLineRead(y);
        const std::uint8_t* q = b.ScanLineRead(y);
        for (int x = 0; x < 4 * a.Width(); ++x)
            if (x % 4 != 3)
                squares += double(p[x] - q[x]) * double(p[x] - q[x]);
    }
    // Peak 255 squared over the mean squared error of all 3 x W x H colour values, in decibels: a
    // mean squared error of 1 gives 10 x log10(65025), about 48.1 dB. A pixel-exact copy makes
    // squares 0 and the quotient infinite.
    return 10 * std::log10(255.0 * 255.0 * 3.0 * a.Width() * a.Height() / squares);
}

// Arg 0: our JPEG at 90; else the AVIF at that quality.
void BM_AvifQuality(benchmark::State& state)
{
    const int quality = int(state.range(0));
    // Only avifQuality is set, so the JPEG row writes with the jpegQuality that SaveOptions
    // already holds.
    const SaveFormat format = quality == 0 ? SaveFormat::Jpeg : SaveFormat::Avif;
    SaveOptions options;
    options.avifQuality = quality;
    VectorSink sink;
    for (auto _ : state) {
        sink.bytes().clear();
        writeBitmap(photo(), sink, format, options);
    }
    // Decoded once after the loop, outside the timing, from the last iteration's bytes.
    auto decoded = format == SaveFormat::Jpeg ? loadJpegFile(sink.bytes()) : loadAvifFile(sink.bytes());
    state.counters["bytes"] = double(sink.bytes().size());
    state.counters["psnr"] = psnr(photo(), *decoded);
}

} // namespace

BENCHMARK(BM_OpenWebp24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DwebpProcess24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenAvif24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HeifConvertAvifProcess24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenHeic12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HeifDecodeOnly12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HeifConvertHeicProcess12MP)->Unit(benchmark::kMillisecond)->UseRealTime();
// Fixed iteration counts: each 24 MP encode row runs once or twice instead of the library's
// automatic count.
BENCHMARK(BM_EncodeWebp24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CwebpProcess24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_EncodeAvif24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_HeifEncAvifProcess24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
// Arg 0 is the JPEG reference row; the others are AVIF qualities.
BENCHMARK(BM_AvifQuality)
    ->Arg(0)
    ->Arg(60)
    ->Arg(70)
    ->Arg(80)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
