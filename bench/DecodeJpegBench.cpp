// JPEG decoding: opening a 24-megapixel photo and converting it to a bitmap,
// side by side with libjpeg-turbo's own djpeg decoding the same file (whole
// process, output to /dev/null).
#include "BenchImages.h"
#include "support/LibjpegEncoder.h"

#include "codecs/Picture.h"
#include "pixel/Bitmap.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace quill;

// Removed at exit; a plain array, since static strings are gone by then.
char gPhotoFile[128];

// The photo-like picture as a quality 90, 4:2:0 JPEG in /tmp, written once.
const std::string& photoJpegPath()
{
    static const std::string path = [] {
        std::string file = "/tmp/quill-bench-photo-6000x4000-" + std::to_string(getpid()) + ".jpg";
        std::snprintf(gPhotoFile, sizeof gPhotoFile, "%s", file.c_str());
        // Quality 90 and libjpeg's 4:2:0, from the pf32bit rows as they are.
        const std::vector<std::uint8_t> jpeg = test::libjpegEncode(bench::photoLike(6000, 4000));
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (!out || std::fwrite(jpeg.data(), 1, jpeg.size(), out) != jpeg.size() || std::fclose(out) != 0) {
            std::fprintf(stderr, "cannot write %s\n", file.c_str());
            std::exit(1);
        }
        std::atexit([] { std::remove(gPhotoFile); });
        return file;
    }();
    return path;
}

// Read the file, read the header, decode into the bitmap the conversion shares.
void BM_DecodeJpeg_OpenAndAssign(benchmark::State& state)
{
    const std::string& path = photoJpegPath();
    for (auto _ : state) {
        auto picture = loadPictureFile(path);
        TBitmap bitmap;
        bitmap.Assign(picture.get());
        benchmark::DoNotOptimize(bitmap.ScanLineRead(3999));
    }
    state.SetLabel("6000x4000 q90 4:2:0, in process");
}
BENCHMARK(BM_DecodeJpeg_OpenAndAssign)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same without reusing the storage of the picture freed before (Bitmap.h):
// every decode writes into new pages and pays their first touch, as a process
// that opens one file does.
void BM_DecodeJpeg_OpenAndAssignFirstTouch(benchmark::State& state)
{
    const std::string& path = photoJpegPath();
    for (auto _ : state) {
        state.PauseTiming();
        PixelStorage::releaseKept();
        state.ResumeTiming();
        auto picture = loadPictureFile(path);
        TBitmap bitmap;
        bitmap.Assign(picture.get());
        benchmark::DoNotOptimize(bitmap.ScanLineRead(3999));
    }
    state.SetLabel("6000x4000 q90 4:2:0, in process, new pages");
}
BENCHMARK(BM_DecodeJpeg_OpenAndAssignFirstTouch)->Unit(benchmark::kMillisecond)->UseRealTime();

double childCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The peer: djpeg -outfile /dev/null, process start to exit. The CPU column
// counts only this process; child_cpu_ms is djpeg's own user + system time, the
// figure to compare with our CPU time when other work shares the machine.
void BM_DecodeJpeg_DjpegWholeProcess(benchmark::State& state)
{
    const std::string& path = photoJpegPath();
    const char* djpeg = "/usr/bin/djpeg";
    if (access(djpeg, X_OK) != 0) {
        state.SkipWithError("djpeg not installed (Debian package libjpeg-turbo-progs)");
        return;
    }
    const double cpuBefore = childCpuSeconds();
    for (auto _ : state) {
        char* argv[] = { const_cast<char*>("djpeg"), const_cast<char*>("-outfile"), const_cast<char*>("/dev/null"),
            const_cast<char*>(path.c_str()), nullptr };
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, djpeg, nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid
            || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("djpeg failed");
            return;
        }
    }
    state.counters["child_cpu_ms"]
        = benchmark::Counter((childCpuSeconds() - cpuBefore) * 1e3 / double(state.iterations()));
    state.SetLabel("same file, whole process");
}
BENCHMARK(BM_DecodeJpeg_DjpegWholeProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
