// JPEG decoding: opening a 24-megapixel photo and converting it to a bitmap,
// side by side with libjpeg-turbo's own djpeg decoding the same file (whole
// process, output to /dev/null).
#include "BenchImages.h"

#include "codecs/JpegError.h"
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
        TBitmap picture = bench::photoLike(6000, 4000);
        jpeg_compress_struct cinfo {};
        jpeg::ErrorManager err;
        cinfo.err = jpeg::attachErrorManager(err);
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (!out || setjmp(err.jump)) {
            std::fprintf(stderr, "cannot write %s: %s\n", file.c_str(), err.text);
            std::exit(1);
        }
        jpeg_create_compress(&cinfo);
        jpeg_stdio_dest(&cinfo, out);
        cinfo.image_width = 6000;
        cinfo.image_height = 4000;
        cinfo.input_components = 4;
        cinfo.in_color_space = JCS_EXT_BGRX; // pf32bit rows as they are
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE); // defaults sample chroma 2x2 (4:2:0)
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(picture.ScanLineRead(int(cinfo.next_scanline)));
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        std::fclose(out);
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
    state.counters["child_cpu_ms"] = benchmark::Counter(
        (childCpuSeconds() - cpuBefore) * 1e3 / double(state.iterations()));
    state.SetLabel("same file, whole process");
}
BENCHMARK(BM_DecodeJpeg_DjpegWholeProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
