#include "StreamedSave.h"

#include "codecs/JpegCodec.h"
#include "pixel/BandResampler.h"
#include "pixel/Parallel.h"
#include "pixel/Progress.h"
#include "pixel/RotateBitmap.h"

#include <algorithm>
#include <filesystem>
#include <memory>

namespace quill::cli {

namespace {

    // A file that a save would replace: the test TDocument::SaveAs makes.
    bool fileExists(const std::string& path)
    {
        std::error_code ec;
        auto status = std::filesystem::status(path, ec);
        return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
    }

    // A target of this many bytes or fewer is kept for the thread's next save.
    constexpr std::size_t kKeptTargetBytes = std::size_t(64) << 20;

    // The target of this thread's saves, kept from one save to the next when
    // its size stays: a batch worker writes every photo into the same pages.
    class TargetHold {
    public:
        TBitmap& sized(int width, int height)
        {
            if (bitmap_.Width() != width || bitmap_.Height() != height || !bitmap_.HasPixels()) {
                bitmap_ = TBitmap(); // the old storage goes before the new one comes
                bitmap_.SetPixelFormat(pf32bit);
                bitmap_.SetSizeForOverwrite(width, height);
            }
            return bitmap_;
        }
        // After a save: a large target is not worth keeping.
        void release()
        {
            if (bitmap_.RowBytes() * std::size_t(bitmap_.Height()) > kKeptTargetBytes)
                bitmap_ = TBitmap();
        }

    private:
        TBitmap bitmap_;
    };

    TargetHold& threadTarget()
    {
        thread_local TargetHold hold;
        return hold;
    }

    // libjpeg's working state while decoding rows: its sample buffers and
    // tables, a few rows of the picture's width (a progressive file's
    // coefficients are counted apart).
    constexpr std::uint64_t kDecoderStateBytes = std::uint64_t(4) << 20;

    // The reader and resampler a document's picture would stream through, or
    // nothing.
    struct StreamedPath {
        std::unique_ptr<JpegRowReader> reader;
        std::unique_ptr<BandResampler> resampler;
    };

    StreamedPath streamedPath(const TDocument& document)
    {
        const auto* jpeg = dynamic_cast<const TJPEGImage*>(document.Graphic());
        if (!jpeg || jpeg->UndecodedBytes().empty())
            return {};
        const int width = document.ImageWidth(), height = document.ImageHeight();
        if (width <= 0 || height <= 0)
            return {};
        auto reader = std::make_unique<JpegRowReader>(jpeg->UndecodedBytes());
        if (!reader->Colour() || reader->HasColourProfile())
            return {};
        auto resampler = std::make_unique<BandResampler>(
            reader->StoredWidth(), reader->StoredHeight(), width, height, reader->Orientation());
        if (!resampler->streams())
            return {};
        return { std::move(reader), std::move(resampler) };
    }

    // Target rows made as the encoder asks for them, kRingChunks chunks of
    // kChunkRows rows kept in a ring: a row stays in place until the encoder
    // has asked for the chunk after next.
    constexpr int kChunkRows = 16;
    constexpr int kRingChunks = 2;

    void pullRowsIntoJpeg(JpegRowReader& reader, const BandResampler& resampler, TargetHold& hold,
        const std::string& fileName, const SaveOptions& options)
    {
        const int width = resampler.storedTargetWidth(), height = resampler.storedTargetHeight();
        TBitmap& ring = hold.sized(width, kChunkRows * kRingChunks);
        std::uint8_t* const base = ring.ScanLine(0);
        const std::size_t stride = ring.RowBytes();
        const auto slot = [&](int y) { return base + std::size_t(y % (kChunkRows * kRingChunks)) * stride; };
        BandResampler::Rows made(resampler, [&](std::uint8_t* const* r, int count) { reader.ReadRows(r, count); });
        int madeRows = 0;
        Progress* const progress = currentProgress();
        saveJpegRowsFile(
            width, height,
            [&](int y) {
                while (y >= madeRows) {
                    // The encoder reports the rows it codes; a stop is seen here.
                    if (progress)
                        progress->checkCancelled();
                    const int end = std::min(height, madeRows + kChunkRows);
                    made.make(slot, end);
                    madeRows = end;
                }
                return slot(y);
            },
            fileName, options);
    }

} // namespace

std::uint64_t streamedSaveBytes(const TDocument& document)
{
    const StreamedPath path = streamedPath(document);
    if (!path.reader)
        return 0;
    const std::uint64_t target = 4 * std::uint64_t(document.ImageWidth()) * std::uint64_t(document.ImageHeight());
    const std::uint64_t band
        = 4 * std::uint64_t(path.reader->StoredWidth()) * std::uint64_t(path.resampler->bandRows() + 2);
    return (path.reader->Orientation() == 1 ? 1 : 2) * target + band + path.reader->CoefficientBytes()
        + kDecoderStateBytes;
}

bool saveStreamed(TDocument& document, DocumentHost& host, const std::string& fileName, SaveFormat format,
    const SaveOptions& options, bool mayUseHelpers)
{
    const StreamedPath path = streamedPath(document);
    if (!path.reader)
        return false;
    JpegRowReader& reader = *path.reader;
    const FileBytes& jpegBytes = dynamic_cast<const TJPEGImage&>(*document.Graphic()).UndecodedBytes();
    const BandResampler& resampler = *path.resampler;
    const int orientation = reader.Orientation();

    if (fileExists(fileName) && !host.confirmOverwrite(fileName))
        return true;
    TargetHold& hold = threadTarget();
    struct Release {
        TargetHold& hold;
        ~Release() { hold.release(); }
    } release { hold };
    // On one thread, to a JPEG, upright: the encoder pulls the target rows as
    // it codes them, and not even the small picture is held whole.
    const bool pulled = format == SaveFormat::Jpeg && orientation == 1
        && !(mayUseHelpers && resampler.storedTargetHeight() >= 2 && reader.DecodesInTwo());
    try {
        const auto savePulled = [&] {
            reader.Start();
            pullRowsIntoJpeg(reader, resampler, hold, fileName, options);
        };
        const auto saveStored = [&] {
            TBitmap& stored = hold.sized(resampler.storedTargetWidth(), resampler.storedTargetHeight());
            // Row addresses taken once: two parts may write rows at once.
            std::uint8_t* const base = stored.ScanLine(0);
            const std::size_t stride = stored.RowBytes();
            const auto targetRow = [&](int y) { return base + std::size_t(y) * stride; };
            reader.Start();
            const int rows = resampler.storedTargetHeight();
            if (mayUseHelpers && rows >= 2 && reader.DecodesInTwo()) {
                // As the whole decode does it: a second decoder skips to the
                // bottom part's first row and takes that part, with its rows.
                const int split = std::clamp(int(double(rows) * reader.TopShare()), 1, rows - 1);
                progressStage(rows);
                parallelParts(2, [&](int part) {
                    if (part == 0) {
                        resampler.runPart(
                            [&](std::uint8_t* const* r, int count) { reader.ReadRows(r, count); }, targetRow, 0, split);
                        return;
                    }
                    JpegRowReader bottom(jpegBytes);
                    bottom.Start();
                    bottom.SkipRows(resampler.firstSourceRow(split));
                    resampler.runPart(
                        [&](std::uint8_t* const* r, int count) { bottom.ReadRows(r, count); }, targetRow, split, rows);
                });
            } else {
                resampler.run([&](std::uint8_t* const* r, int count) { reader.ReadRows(r, count); }, targetRow);
            }
            // The EXIF turn of the small picture, as the decode turns the large one.
            saveBitmapFile(orientation == 1 ? stored : uprightBitmap(stored, orientation), fileName, format, options);
        };
        host.runWork({ WorkKind::Saving, fileName }, true, [&](Progress&) { pulled ? savePulled() : saveStored(); });
    } catch (const WorkCancelled&) {
        // As a cancelled save: the destination is as it was.
    }
    return true;
}

} // namespace quill::cli
