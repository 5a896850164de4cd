#include "Batch.h"

#include "DocumentScript.h"
#include "MemoryGate.h"
#include "StreamedSave.h"

#include "codecs/FileNames.h"
#include "codecs/Metadata.h"
#include "codecs/Picture.h"
#include "document/ErrorText.h"
#include "pixel/AngleText.h"
#include "pixel/Errors.h"
#include "pixel/MemoryBudget.h"
#include "pixel/Parallel.h"
#include "pixel/RotateBitmap.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill::cli {

namespace fs = std::filesystem;

namespace {

    constexpr int kExitFailure = 1;

    // The word of the first format that takes a quality.
    std::string qualityWord()
    {
        for (const SaveFormatEntry& entry : saveFormats())
            if (entry.takesQuality)
                return saveFormatWord(entry.format);
        return {};
    }
    constexpr int kExitInterrupted = 130;
    constexpr int kExitTerminated = 143;

    // Memory a file's work takes beside its pictures: libjpeg and zlib state, the
    // file writer's buffer, rows in flight, thread stacks.
    constexpr std::uint64_t kWorkOverheadBytes = std::uint64_t(16) << 20;

    // ---------------------------------------------------------------------------
    // The files' outputs

    struct FileJob {
        std::string input;
        std::string output;
        SaveFormat format = SaveFormat::Jpeg;
        std::string failure; // set: the file fails with this before it is opened
    };

    // The name of a file without its folder and its last extension.
    std::string stemOf(const std::string& path)
    {
        std::string name = fs::path(path).filename().string();
        std::string extension = extractFileExt(name);
        return name.substr(0, name.size() - extension.size());
    }

    // One spelling for one place, also through symbolic links to folders.
    std::string placeOf(const std::string& path)
    {
        std::error_code ec;
        fs::path absolute = fs::absolute(path, ec);
        if (ec)
            return path;
        fs::path canonical = fs::weakly_canonical(absolute, ec);
        return ec ? absolute.lexically_normal().string() : canonical.string();
    }

    std::optional<std::pair<dev_t, ino_t>> identityOf(const std::string& path)
    {
        struct stat s { };
        if (::stat(path.c_str(), &s) != 0)
            return std::nullopt;
        return std::make_pair(s.st_dev, s.st_ino);
    }

    std::vector<FileJob> planJobs(const Plan& plan, const std::vector<std::string>& files)
    {
        std::map<std::pair<dev_t, ino_t>, std::string> inputs;
        for (const std::string& file : files)
            if (auto id = identityOf(file))
                inputs.emplace(*id, file);

        std::string folder = plan.outDir;
        if (folder.back() != '/')
            folder += '/';
        std::map<std::string, std::string> outputs; // place -> the input writing it
        std::vector<FileJob> jobs;
        for (const std::string& file : files) {
            FileJob job;
            job.input = file;
            if (plan.formatGiven) {
                job.format = plan.format;
            } else if (const SaveFormatEntry* own = saveFormatForFileName(file)) {
                job.format = own->format;
            } else {
                job.failure
                    = "its own format is none of " + saveFormatWords(" and ") + "; choose the output's with --format";
                jobs.push_back(std::move(job));
                continue;
            }
            job.output = folder + stemOf(file) + saveFormatEntry(job.format).extension;
            if (auto id = identityOf(job.output); id && inputs.count(*id)) {
                job.failure = "the output " + job.output + " would replace the input " + inputs[*id];
            } else {
                auto [claim, fresh] = outputs.emplace(placeOf(job.output), file);
                if (!fresh)
                    job.failure = "the output " + job.output + " is already that of " + claim->second;
            }
            jobs.push_back(std::move(job));
        }
        return jobs;
    }

    // ---------------------------------------------------------------------------
    // What a file's work needs

    std::uint64_t saturated(long double bytes)
    {
        constexpr long double kMost = 1.8e19L;
        return bytes >= kMost ? std::uint64_t(kMost) : std::uint64_t(bytes);
    }

    long double pixels(long double width, long double height) { return width * height; }

    // The bytes a file's picture holds once open, from the size its header
    // declares (the format registry's head reader); what cannot be read counts
    // 0. The file is opened only when it is a regular file, and never blocks.
    long double bytesOnOpen(const std::string& path)
    {
        const FormatEntry* format = findFormat(path);
        if (!format || !format->headSize || format->openBytesPerPixel == 0)
            return 0;
        struct stat info { };
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return 0;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return 0;
        std::vector<std::uint8_t> head(kFileHeadBytes);
        std::size_t got = 0;
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
            for (ssize_t n; got < head.size() && (n = ::read(fd, head.data() + got, head.size() - got)) > 0;)
                got += std::size_t(n);
        ::close(fd);
        const std::optional<PictureSize> size = format->headSize(head.data(), got);
        return size ? format->openBytesPerPixel * pixels(size->width, size->height) : 0;
    }

    struct Estimates {
        std::string input;
        std::uint64_t fileBytes = 0;

        // Held from the open on: the file and the picture at 4 bytes a pixel.
        long double resident(const TDocument& d) const
        {
            return static_cast<long double>(fileBytes) + 4 * pixels(d.Picture().Width(), d.Picture().Height())
                + kWorkOverheadBytes;
        }
        long double opening(const std::string& path) const
        {
            return static_cast<long double>(fileBytes) + bytesOnOpen(path) + kWorkOverheadBytes;
        }
        // The picture as a bitmap beside it: a converted copy for some kinds; for
        // a JPEG not yet decoded, libjpeg's working memory (a progressive file
        // keeps every coefficient: up to 6 bytes a pixel).
        long double sourceCopy(const TDocument& d) const
        {
            const FormatEntry* format = findFormat(input);
            return (format ? format->bitmapBytesPerPixel : 4) * pixels(d.Picture().Width(), d.Picture().Height());
        }
        long double shown(const TDocument& d) const { return 4 * pixels(d.ImageWidth(), d.ImageHeight()); }

        // The picture resampled to the size shown, and the region taken from it.
        long double cut(const TDocument& d) const { return resident(d) + sourceCopy(d) + 2 * shown(d); }
        long double rotate(const TDocument& d, long double angle) const
        {
            RotationSize size = rotationTargetSize(d.Picture().Width(), d.Picture().Height(), angle);
            return resident(d) + sourceCopy(d) + 4 * pixels(size.width, size.height);
        }
        // The resampled target, and what the encoder keeps: PNG its deflated
        // slices, GIF its colour indices and error rows; JPEG and BMP stream.
        long double save(const TDocument& d, SaveFormat format) const
        {
            const long double encoder = saveFormatEntry(format).encoderBytesPerPixel / 4.0L * shown(d);
            return resident(d) + sourceCopy(d) + shown(d) + encoder;
        }
    };

    // ---------------------------------------------------------------------------
    // Reports

    enum class Result { Converted, Failed, Skipped, NotConverted };

    class Reporter {
    public:
        Reporter(std::FILE* out, bool terminal, std::size_t total)
            : out_(out)
            , terminal_(terminal)
            , total_(total)
            , start_(std::chrono::steady_clock::now())
        {
        }

        void fileDone(Result result, const FileJob& job, const std::string& message)
        {
            std::lock_guard lock(mutex_);
            std::string line;
            switch (result) {
            case Result::Converted:
                ++converted_;
                if (!terminal_)
                    line = "OK " + job.input + " -> " + job.output;
                break;
            case Result::Failed:
                ++failed_;
                line = "FAIL " + job.input + ": " + message;
                break;
            case Result::Skipped:
                ++skipped_;
                line = "SKIP " + job.input + ": " + message;
                break;
            case Result::NotConverted:
                ++notConverted_;
                break;
            }
            if (!line.empty()) {
                clearProgress();
                std::fprintf(out_, "%s\n", line.c_str());
            }
            drawProgress();
        }

        void tick(bool stopping)
        {
            std::lock_guard lock(mutex_);
            stopping_ = stopping;
            drawProgress();
        }

        void finish(BatchOutcome& outcome, bool interrupted)
        {
            std::lock_guard lock(mutex_);
            clearProgress();
            outcome.converted = converted_;
            outcome.failed = failed_;
            outcome.skipped = skipped_;
            outcome.notConverted = int(total_) - converted_ - failed_ - skipped_;
            if (interrupted)
                std::fprintf(out_, "quillmere-cli: interrupted; %d not converted\n", outcome.notConverted);
            std::fprintf(out_, "%d converted, %d failed, %d skipped\n", converted_, failed_, skipped_);
            std::fflush(out_);
        }

    private:
        static std::string clock(long long seconds)
        {
            char text[32];
            if (seconds >= 3600)
                std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
            else
                std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
            return text;
        }

        void drawProgress()
        {
            if (!terminal_)
                return;
            const long long elapsed
                = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count();
            const std::size_t done = std::size_t(converted_ + failed_ + skipped_);
            std::string text = std::to_string(done) + " of " + std::to_string(total_) + " done, "
                + std::to_string(failed_) + " failed, " + clock(elapsed) + " elapsed";
            if (stopping_)
                text += ", stopping after the running files (Ctrl+C again cancels them)";
            else if (done > 0 && done < total_)
                text += ", about "
                    + clock((elapsed * static_cast<long long>(total_ - done) + static_cast<long long>(done) / 2)
                        / static_cast<long long>(done))
                    + " left";
            std::fprintf(out_, "\r\033[K%s", text.c_str());
            std::fflush(out_);
            shown_ = true;
        }

        void clearProgress()
        {
            if (!shown_)
                return;
            std::fprintf(out_, "\r\033[K");
            shown_ = false;
        }

        std::mutex mutex_;
        std::FILE* out_;
        const bool terminal_;
        const std::size_t total_;
        const std::chrono::steady_clock::time_point start_;
        int converted_ = 0, failed_ = 0, skipped_ = 0, notConverted_ = 0;
        bool stopping_ = false;
        bool shown_ = false;
    };

    // ---------------------------------------------------------------------------
    // Running the files

    struct Cancelled { };
    struct NeedsMore {
        std::uint64_t bytes;
    };

    bool exists(const std::string& path)
    {
        struct stat s { };
        return ::lstat(path.c_str(), &s) == 0;
    }

    class BatchRunner {
    public:
        BatchRunner(const Plan& plan, const BatchSettings& settings, std::uint64_t budget)
            : plan_(plan)
            , settings_(settings)
            , gate_(budget)
        {
        }

        MemoryGate& gate() { return gate_; }

        bool stopStarting() const
        {
            return (settings_.interrupts && settings_.interrupts->load() >= 1) || cancelling();
        }
        bool cancelling() const
        {
            return (settings_.interrupts && settings_.interrupts->load() >= 2)
                || (settings_.terminated && settings_.terminated->load());
        }

        Result run(const FileJob& job, std::string& message)
        {
            if (!job.failure.empty()) {
                message = job.failure;
                return Result::Failed;
            }
            if (!plan_.overwrite && exists(job.output)) {
                message = job.output + " exists; --overwrite replaces it";
                return Result::Skipped;
            }
            Estimates estimates;
            estimates.input = job.input;
            std::error_code ec;
            estimates.fileBytes = fs::file_size(job.input, ec);
            if (ec)
                estimates.fileBytes = 0;
            std::uint64_t known = capped(estimates.opening(job.input));
            bool alone = false;
            for (;;) {
                Reservation reservation(gate_);
                try {
                    if (!gate_.admit(
                            reservation.holding(), alone ? gate_.budget() : known, [this] { return stopStarting(); }))
                        return Result::NotConverted;
                    return attempt(job, estimates, reservation, message);
                } catch (const NeedsMore& more) {
                    known = more.bytes;
                } catch (const Cancelled&) {
                    return Result::NotConverted;
                } catch (const EOutOfResources& error) {
                    // Others may have held what this file lacked: once more, alone.
                    if (alone || gate_.holdersNow() <= 1) {
                        message = errorBoxText(error.what());
                        return Result::Failed;
                    }
                    alone = true;
                } catch (const UsageError& error) {
                    message = error.reason;
                    return Result::Failed;
                } catch (const MessageFailure& failure) {
                    message = failure.text;
                    return Result::Failed;
                } catch (...) {
                    message = errorBoxText(currentExceptionMessage());
                    return Result::Failed;
                }
            }
        }

    private:
        void checkpoint() const
        {
            if (cancelling())
                throw Cancelled {};
        }

        // An estimate is generous: one beyond the budget only runs alone, and the
        // allocations themselves decide whether the picture fits.
        std::uint64_t capped(long double bytes) const { return std::min(saturated(bytes), gate_.budget()); }

        // Raises the reservation to bytes, or gives it back to queue for them.
        void need(Reservation& reservation, long double bytes)
        {
            const std::uint64_t asked = capped(bytes);
            if (asked > reservation.bytes() && !gate_.grow(reservation.holding(), asked))
                throw NeedsMore { asked };
        }

        Result attempt(const FileJob& job, const Estimates& estimates, Reservation& reservation, std::string& message)
        {
            checkpoint();
            DocumentScript script(plan_.steps);
            script.answers().replaceExisting = plan_.overwrite;
            TDocument& document = script.document();
            script.open(job.input);
            need(reservation, estimates.resident(document));

            ImageMetadata metadata;
            if (plan_.keepMetadata && saveFormatEntry(job.format).carriesMetadata)
                metadata = readImageMetadata(dialogPath(job.input));

            for (const Step& step : plan_.steps) {
                checkpoint();
                if (step.kind == Step::Cut)
                    need(reservation, estimates.cut(document));
                if (step.kind == Step::Rotate)
                    need(reservation, estimates.rotate(document, acceptedAngle(step.text, '.').value_or(0)));
                script.apply(step);
            }
            if (plan_.fitWidth)
                script.fit(plan_.fitWidth, plan_.fitHeight, plan_.shrinkOnly);
            checkpoint();
            // A streamed save holds a band of rows and the target, not the picture.
            const bool streams = sizeStepsOnly(plan_.steps);
            const std::uint64_t streamedBytes = streams ? streamedSaveBytes(document) : 0;
            need(reservation,
                streamedBytes
                    ? estimates.resident(document) - 4 * pixels(document.Picture().Width(), document.Picture().Height())
                        + static_cast<long double>(streamedBytes)
                    : estimates.save(document, job.format));

            SaveOptions options;
            if (plan_.quality)
                options.jpegQuality = plan_.quality;
            if (plan_.keepMetadata)
                options.metadata = &metadata;
            if (!streamedBytes
                || !saveStreamed(
                    script.document(), script.answers(), dialogPath(job.output), job.format, options, false))
                script.save(job.output, job.format, options);
            if (script.answers().refusedReplace) {
                message = job.output + " exists; --overwrite replaces it";
                return Result::Skipped;
            }
            return Result::Converted;
        }

        const Plan& plan_;
        const BatchSettings& settings_;
        MemoryGate gate_;
    };

} // namespace

std::vector<std::string> splitFileNames(const std::string& text, bool nulSeparated)
{
    std::vector<std::string> names;
    const char separator = nulSeparated ? '\0' : '\n';
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find(separator, begin);
        if (end == std::string::npos)
            end = text.size();
        if (end > begin)
            names.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return names;
}

BatchOutcome runBatch(const Plan& plan, const std::vector<std::string>& files, const BatchSettings& settings)
{
    BatchOutcome outcome;
    std::vector<FileJob> jobs = planJobs(plan, files);
    if (plan.quality)
        for (const FileJob& job : jobs)
            if (job.failure.empty() && !saveFormatEntry(job.format).takesQuality)
                throw UsageError { qualityFormatsOnly() + ", and " + job.input + " would be written as "
                    + saveFormatWord(job.format) + " (choose --format " + qualityWord() + ")" };
    std::error_code ec;
    fs::create_directories(plan.outDir, ec);
    if (ec || !fs::is_directory(plan.outDir)) {
        const std::string reason = ec ? ec.message() : "not a folder";
        std::fprintf(
            settings.report, "quillmere-cli: cannot make the folder %s: %s\n", plan.outDir.c_str(), reason.c_str());
        std::fprintf(settings.report, "0 converted, %zu failed, 0 skipped\n", files.size());
        outcome.failed = int(files.size());
        outcome.exitStatus = kExitFailure;
        return outcome;
    }

    const std::uint64_t budget = settings.memoryBudgetBytes ? settings.memoryBudgetBytes : availableMemoryBytes();
    BatchRunner runner(plan, settings, budget);
    Reporter reporter(settings.report, settings.terminal, jobs.size());

    std::atomic<std::size_t> next { 0 };
    auto work = [&] {
        for (;;) {
            if (runner.stopStarting())
                return;
            const std::size_t index = next++;
            if (index >= jobs.size())
                return;
            std::string message;
            Result result = runner.run(jobs[index], message);
            reporter.fileDone(result, jobs[index], message);
        }
    };

    const int wanted = int(std::min<std::size_t>(jobs.size(), std::size_t(plan.jobs ? plan.jobs : threadCap())));
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0;
    std::vector<std::thread> workers;
    for (int i = 0; i < wanted; ++i) {
        try {
            {
                std::lock_guard lock(mutex);
                ++running;
            }
            workers.push_back(startThread([&] {
                work();
                std::lock_guard lock(mutex);
                --running;
                finished.notify_all();
            }));
        } catch (const std::system_error&) {
            std::lock_guard lock(mutex);
            --running;
            break;
        }
    }
    if (workers.empty()) {
        work();
    } else {
        std::unique_lock lock(mutex);
        while (running > 0) {
            finished.wait_for(lock, std::chrono::milliseconds(250));
            lock.unlock();
            reporter.tick(runner.stopStarting());
            lock.lock();
        }
    }
    for (std::thread& worker : workers)
        worker.join();

    const bool terminated = settings.terminated && settings.terminated->load();
    const bool interrupted = settings.interrupts && settings.interrupts->load() > 0;
    reporter.finish(outcome, terminated || interrupted);
    outcome.peakHeldBytes = runner.gate().peakHeldBytes();
    outcome.peakRunning = runner.gate().peakHolders();
    outcome.exitStatus = terminated ? kExitTerminated
        : interrupted               ? kExitInterrupted
        : outcome.failed > 0        ? kExitFailure
                                    : 0;
    return outcome;
}

namespace {

    std::atomic<int> interruptCount { 0 };
    std::atomic<bool> terminateSeen { false };

    void onInterrupt(int)
    {
        // After the second press the next one ends the process at once.
        if (interruptCount.fetch_add(1) + 1 >= 2) {
            struct sigaction dflt { };
            dflt.sa_handler = SIG_DFL;
            ::sigaction(SIGINT, &dflt, nullptr);
        }
    }

    void onTerminate(int) { terminateSeen.store(true); }

} // namespace

int runBatchCommand(const Plan& plan)
{
    std::vector<std::string> files = plan.files;
    if (plan.filesFromStdin) {
        std::string text;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) != 0) {
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                std::fprintf(
                    stderr, "quillmere-cli: cannot read the file names from stdin: %s\n", std::strerror(errno));
                return kExitFailure;
            }
            text.append(buffer, std::size_t(n));
        }
        files = splitFileNames(text, plan.nulSeparated);
    }

    struct sigaction interrupt { };
    interrupt.sa_handler = onInterrupt;
    interrupt.sa_flags = SA_RESTART;
    sigemptyset(&interrupt.sa_mask);
    struct sigaction terminate = interrupt;
    terminate.sa_handler = onTerminate;
    ::sigaction(SIGINT, &interrupt, nullptr);
    ::sigaction(SIGTERM, &terminate, nullptr);

    BatchSettings settings;
    settings.report = stderr;
    settings.terminal = ::isatty(STDERR_FILENO) == 1;
    settings.interrupts = &interruptCount;
    settings.terminated = &terminateSeen;
    return runBatch(plan, files, settings).exitStatus;
}

} // namespace quill::cli
