// Colour conversion at open: the same 24-megapixel photo decoded untagged and
// tagged Display P3 (converted to sRGB with lcms2 on row bands), and the
// conversion alone; the tagged decode should cost at most a third more.
#include "BenchImages.h"
#include "support/LibjpegEncoder.h"

#include "codecs/ColorProfile.h"
#include "codecs/Picture.h"
#include "pixel/Bitmap.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace quill;

// Removed at exit; plain arrays, since static strings are gone by then.
char gPlainFile[128];
char gTaggedFile[128];

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// The photo as a quality 90, 4:2:0 JPEG, untagged and with a Display P3
// profile in an APP2 segment right after SOI; written once.
struct PhotoFiles {
    std::string plain, tagged;
};

const PhotoFiles& photoFiles()
{
    static const PhotoFiles files = [] {
        PhotoFiles f;
        const std::string stem = "/tmp/quill-bench-colour-" + std::to_string(getpid());
        f.plain = stem + "-plain.jpg";
        f.tagged = stem + "-p3.jpg";
        std::snprintf(gPlainFile, sizeof gPlainFile, "%s", f.plain.c_str());
        std::snprintf(gTaggedFile, sizeof gTaggedFile, "%s", f.tagged.c_str());
        const std::vector<std::uint8_t> jpeg = test::libjpegEncode(bench::photoLike(6000, 4000));
        writeFile(f.plain, jpeg);
        const std::vector<std::uint8_t> icc = profileFromNclx(12, 13);
        const std::string head("ICC_PROFILE\0\1\1", 14);
        const std::size_t length = 2 + head.size() + icc.size();
        std::vector<std::uint8_t> tagged;
        tagged.reserve(jpeg.size() + 2 + length);
        for (std::uint8_t b : { jpeg[0], jpeg[1], std::uint8_t(0xFF), std::uint8_t(0xE2), std::uint8_t(length >> 8),
                 std::uint8_t(length) })
            tagged.push_back(b);
        tagged.insert(tagged.end(), head.begin(), head.end());
        tagged.insert(tagged.end(), icc.begin(), icc.end());
        tagged.insert(tagged.end(), jpeg.begin() + 2, jpeg.end());
        writeFile(f.tagged, tagged);
        std::atexit([] {
            std::remove(gPlainFile);
            std::remove(gTaggedFile);
        });
        return f;
    }();
    return files;
}

void decode(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        auto picture = loadPictureFile(path);
        TBitmap bitmap;
        bitmap.Assign(picture.get());
        benchmark::DoNotOptimize(bitmap.ScanLineRead(3999));
    }
}

void BM_ColorDecode_Untagged(benchmark::State& state)
{
    decode(state, photoFiles().plain);
    state.SetLabel("6000x4000 q90 4:2:0, no profile");
}
BENCHMARK(BM_ColorDecode_Untagged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColorDecode_DisplayP3(benchmark::State& state)
{
    decode(state, photoFiles().tagged);
    state.SetLabel("6000x4000 q90 4:2:0, Display P3 converted to sRGB");
}
BENCHMARK(BM_ColorDecode_DisplayP3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The conversion alone, in place on a decoded 24-megapixel bitmap.
void BM_ColorConvert_DisplayP3ToSrgb(benchmark::State& state)
{
    const std::vector<std::uint8_t> icc = profileFromNclx(12, 13);
    TBitmap bitmap = bench::photoLike(6000, 4000);
    bitmap.SetPixelFormat(pf24bit);
    for (auto _ : state)
        benchmark::DoNotOptimize(convertBitmapToSrgb(bitmap, icc));
    state.SetLabel("6000x4000 pf24bit, in place");
}
BENCHMARK(BM_ColorConvert_DisplayP3ToSrgb)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
