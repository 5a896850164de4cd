// Anchors timed in the same run as our own figures, on the same pixels: a
// plain copy of the 96 MB picture, OpenCV's warpAffine and rotate (where
// Debian's python3-opencv is installed) and Pillow's JPEG encoder (python3-pil).
// The djpeg anchor of the JPEG decode is in DecodeJpegBench.cpp.
//
// The Python peers run in one process per benchmark, which reads the picture
// (written once as raw B, G, R, X rows to /tmp), makes one warm-up call and
// then times kPeerRounds calls; each timed call is one iteration here (manual
// time), so the median Google Benchmark reports is theirs.
#include "BenchImages.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace quill;

constexpr int kPeerRounds = 5;

char gRawFile[128]; // removed at exit; a plain array, since static strings are gone by then

const TBitmap& photo()
{
    static const TBitmap picture = bench::photoLike(6000, 4000);
    return picture;
}

// The picture's rows in a file, for the Python peers.
const char* rawPicturePath()
{
    static const bool written = [] {
        std::snprintf(gRawFile, sizeof gRawFile, "/tmp/quill-bench-photo-6000x4000-%d.bgrx", int(getpid()));
        std::FILE* f = std::fopen(gRawFile, "wb");
        bool ok = f != nullptr;
        for (int y = 0; ok && y < photo().Height(); ++y)
            ok = std::fwrite(photo().ScanLineRead(y), 4, 6000, f) == 6000;
        if (f)
            std::fclose(f);
        std::atexit([] { std::remove(gRawFile); });
        return ok;
    }();
    return written ? gRawFile : nullptr;
}

// Runs a Python peer: `setup` prepares (the picture is the numpy array `bgrx`,
// 4000 x 6000 x 4), `call` is timed kPeerRounds times after one warm-up call.
// The seconds of each round, or nothing when the peer cannot run.
std::vector<double> pythonPeer(const std::string& imports, const std::string& setup, const std::string& call)
{
    const char* raw = rawPicturePath();
    if (!raw)
        return {};
    const std::string script = "import sys, time\n"
                               "import numpy as np\n"
        + imports
        + "\n"
          "bgrx = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(4000, 6000, 4)\n"
        + setup
        + "\n"
          "def call():\n    "
        + call
        + "\n"
          "call()\n"
          "for _ in range("
        + std::to_string(kPeerRounds)
        + "):\n"
          "    t = time.perf_counter(); call(); print(time.perf_counter() - t)\n";
    char scriptFile[] = "/tmp/quill-bench-peer-XXXXXX";
    const int fd = mkstemp(scriptFile);
    if (fd < 0)
        return {};
    const bool written = write(fd, script.data(), script.size()) == ssize_t(script.size());
    close(fd);
    std::vector<double> seconds;
    if (written) {
        const std::string command = std::string("/usr/bin/python3 ") + scriptFile + " " + raw + " 2>/dev/null";
        if (std::FILE* pipe = popen(command.c_str(), "r")) {
            double s = 0;
            while (std::fscanf(pipe, "%lf", &s) == 1)
                seconds.push_back(s);
            pclose(pipe);
        }
    }
    std::remove(scriptFile);
    if (seconds.size() != std::size_t(kPeerRounds))
        seconds.clear();
    return seconds;
}

void reportPeer(benchmark::State& state, const std::vector<double>& seconds, const char* missing)
{
    if (seconds.empty()) {
        state.SkipWithError(missing);
        return;
    }
    std::size_t i = 0;
    for (auto _ : state)
        state.SetIterationTime(seconds[i++ % seconds.size()]);
}

// One copy of the 96 MB picture into memory touched before: the floor of any
// pass that reads and writes every pixel (glibc's memcpy, one thread).
void BM_Anchor_Memcpy96MB(benchmark::State& state)
{
    const std::size_t bytes = std::size_t(6000) * 4000 * 4;
    std::vector<std::uint8_t> from(bytes, 1), to(bytes, 2);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
BENCHMARK(BM_Anchor_Memcpy96MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpenCV, two threads: warpAffine with nearest-neighbour sampling of the
// picture turned by 45 degrees about its centre onto the 6000 x 6000 square
// our turn makes (black outside), and a quarter turn counter-clockwise.
void BM_Anchor_OpenCvWarpAffine45(benchmark::State& state)
{
    const auto seconds = pythonPeer("import cv2",
        "cv2.setNumThreads(2)\n"
        "m = cv2.getRotationMatrix2D((3000, 2000), 45, 1.0)\n"
        "m[1, 2] += 1000\n",
        "cv2.warpAffine(bgrx, m, (6000, 6000), flags=cv2.INTER_NEAREST, borderMode=cv2.BORDER_CONSTANT, "
        "borderValue=(0, 0, 0, 0))");
    reportPeer(state, seconds, "OpenCV not available (apt-get install python3-opencv)");
    state.counters["output_MP"] = 36.0;
    state.SetLabel("OpenCV, 2 threads, nearest, 6000x6000 output");
}
BENCHMARK(BM_Anchor_OpenCvWarpAffine45)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kPeerRounds);

void BM_Anchor_OpenCvRotate90(benchmark::State& state)
{
    const auto seconds
        = pythonPeer("import cv2", "cv2.setNumThreads(2)", "cv2.rotate(bgrx, cv2.ROTATE_90_COUNTERCLOCKWISE)");
    reportPeer(state, seconds, "OpenCV not available (apt-get install python3-opencv)");
    state.SetLabel("OpenCV, 2 threads, new 4000x6000 array");
}
BENCHMARK(BM_Anchor_OpenCvRotate90)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kPeerRounds);

// Pillow's JPEG encoder (libjpeg-turbo, one thread) at quality 90, 4:2:0, from
// an RGB image of the same pixels made outside the timer, into memory.
void BM_Anchor_PillowJpegEncode(benchmark::State& state)
{
    const auto seconds = pythonPeer("import io\nfrom PIL import Image",
        "image = Image.fromarray(np.ascontiguousarray(bgrx[:, :, 2::-1]), 'RGB')",
        "image.save(io.BytesIO(), format='JPEG', quality=90, subsampling=2)");
    reportPeer(state, seconds, "Pillow not available (apt-get install python3-pil python3-numpy)");
    state.SetLabel("Pillow, quality 90, 4:2:0, 1 thread");
}
BENCHMARK(BM_Anchor_PillowJpegEncode)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kPeerRounds);

} // namespace
