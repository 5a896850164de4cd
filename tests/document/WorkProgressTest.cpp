// The commands' pixel work through the host's runWork: what each command hands
// over, the progress its stages report, and what a stopped save or turn leaves.
#include "support/BmpBuilder.h"

#include "support/Fixtures.h"
#include "support/RecordingProgress.h"
#include "support/ShellRun.h"

#include "codecs/SafeFile.h"
#include "codecs/SaveFormats.h"
#include "document/Document.h"
#include "pixel/Bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quill::test {
namespace {

    namespace fs = std::filesystem;

    // Runs the work here, reporting to a RecordingProgress that stops works of
    // one kind at a chosen point; records what each command handed over.
    class StoppingHost : public DocumentHost {
    public:
        // When set, only the work whose label has this kind gets the chosen stop point; works of
        // every other kind get a default-constructed StopPoint.
        std::optional<WorkKind> stopKind;
        StopPoint stop;
        // One entry per runWork call, holding the label's kind and file name, the cancellable
        // flag, every report the work made and whether a cancel was requested.
        struct Handed {
            WorkKind kind;
            std::string fileName;
            bool cancellable;
            std::vector<RecordingProgress::Report> reports;
            bool cancelled;
        };
        std::vector<Handed> handed;
        std::vector<DocumentChange> changes;
        // Each busy cursor adds one and each release takes one away, so a value of 0 after a
        // command means every busy call was matched by a release, stopped works included.
        int cursorHolds = 0;

        bool confirmOverwrite(const std::string&) override { return true; }
        // None of the commands run here should show a message, stopped ones included, so any
        // message fails the test with its text.
        void showMessage(const std::string& text) override { ADD_FAILURE() << "message: " << text; }
        void setBusyCursor(bool busy) override { cursorHolds += busy ? 1 : -1; }
        void documentChanged(DocumentChange change) override { changes.push_back(change); }
        // Runs the work at once on the calling thread, so each command returns only after its work
        // has finished or stopped.
        void runWork(const WorkLabel& label, bool cancellable, const std::function<void(Progress&)>& work) override
        {
            // Compares the optional with the kind, so an empty stopKind never matches and no work
            // is stopped.
            RecordingProgress progress(stopKind == label.kind ? stop : StopPoint {});
            struct Record {
                StoppingHost& host;
                const WorkLabel& label;
                bool cancellable;
                RecordingProgress& progress;
                // Pushing from a destructor records the work both when it returns and when it
                // leaves by an exception, so a stopped work is still recorded with its reports and
                // its cancel flag.
                ~Record()
                {
                    host.handed.push_back(
                        { label.kind, label.fileName, cancellable, progress.reports(), progress.cancelRequested() });
                }
            } record { *this, label, cancellable, progress };
            ProgressScope scope(&progress);
            work(progress);
        }
    };

    // Every stored byte of a bitmap picture, row by row.
    std::vector<std::uint8_t> pixelBytes(const TGraphic* graphic)
    {
        // A picture that is not a TBitmap fails the expectation and gives an empty vector, so the
        // callers' comparisons fail too.
        auto* bitmap = dynamic_cast<const TBitmap*>(graphic);
        EXPECT_NE(bitmap, nullptr);
        std::vector<std::uint8_t> bytes;
        if (!bitmap)
            return bytes;
        for (int y = 0; y < bitmap->Height(); ++y) {
            const std::uint8_t* row = bitmap->ScanLineRead(y);
            // Copies RowBytes for each row, so two pictures compare equal only if their stored row
            // bytes match.
            bytes.insert(bytes.end(), row, row + bitmap->RowBytes());
        }
        return bytes;
    }

    class WorkProgressTest : public ::testing::Test {
    protected:
        void SetUp() override { dir = freshTestFolder("quill-work-"); }
        void TearDown() override
        {
            // Switches named temporaries back off, because the save test turns them on and the
            // next test must not start with that setting.
            useNamedTemporaryFilesOnly(false);
            fs::remove_all(dir);
        }

        // Opens a width x height gradient BMP; the records start after it.
        void open(int width, int height)
        {
            // The input goes into its own "in" folder, so the save test can wipe and list the
            // "out" folder without touching it.
            fs::path file = dir / "in" / "picture.bmp";
            fs::create_directories(file.parent_path());
            writeBmp(file, width, height);
            document.Open(file.string());
            ASSERT_EQ(document.ImageWidth(), width);
            // Clears what the open itself handed over and changed, so each check sees only the
            // command that follows.
            host.handed.clear();
            host.changes.clear();
        }

        fs::path dir;
        StoppingHost host;
        // Declared after host, and members are built in declaration order, so the host exists
        // before the document is given a reference to it.
        TDocument document { host };
    };

    // ---------------------------------------------------------------------------
    // What each command hands over, and the progress of its stages

    TEST_F(WorkProgressTest, EachCommandHandsItsPixelWorkOverAndItsStagesRiseToTheirTotals)
    {
        // 300 x 200, width typed 150 (Keep Ratio: 150 x 100) where a case says so.
        struct Case {
            const char* name;
            bool zoomed;
            std::function<void(TDocument&, const fs::path&)> command;
            WorkKind kind;
            bool cancellable;
            std::vector<std::int64_t> stageTotals;
        };
        // Row totals for a 300 x 200 picture: the PNG holds 70 rows, a save resamples and then
        // encodes 200 rows, or 100 at 150 x 100, and a quarter turn gives 300 new rows. At 12.5
        // degrees, 300·sin 12.5° + 200·cos 12.5° ≈ 64.9 + 195.3 ≈ 260.2, and the test expects 261
        // rows.
        const Case cases[] = {
            { "open a PNG: its rows decoded", false,
                [](TDocument& d, const fs::path& folder) {
                    TBitmap b;
                    b.SetPixelFormat(pf24bit);
                    b.SetSize(30, 70);
                    saveBitmapFile(b, (folder / "tall.png").string(), SaveFormat::Png);
                    d.Open((folder / "tall.png").string());
                },
                WorkKind::Opening, false, { 70 } },
            { "save at natural size: the 24-bit picture resampled to 32 bits, then encoded", false,
                [](TDocument& d, const fs::path& folder) { d.SaveAs((folder / "out.png").string(), SaveFormat::Png); },
                WorkKind::Saving, true, { 200, 200 } },
            { "save zoomed: resampled, then encoded", true,
                [](TDocument& d, const fs::path& folder) { d.SaveAs((folder / "out.bmp").string(), SaveFormat::Bmp); },
                WorkKind::Saving, true, { 100, 100 } },
            { "quarter turn: the new rows", false, [](TDocument& d, const fs::path&) { d.RotateImage(90); },
                WorkKind::Turning, true, { 300 } },
            { "turn by any angle: the grown canvas's rows", false,
                [](TDocument& d, const fs::path&) { d.RotateImage(12.5L); }, WorkKind::Turning, true, { 261 } },
            { "cut of a zoomed picture: resampled", true,
                [](TDocument& d, const fs::path&) {
                    d.SelectionMouseDown(10, 10);
                    d.SelectionMouseMove(60, 40);
                    d.SelectionMouseUp();
                    d.Cut();
                },
                WorkKind::Cutting, false, { 100 } },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Reopens for every case, so no turn or typed size carries over from the case before.
            open(300, 200);
            if (c.zoomed)
                document.SizeBoxChanged(SizeBox::Width, "150", false);
            c.command(document, dir);
            ASSERT_EQ(host.handed.size(), 1u);
            const StoppingHost::Handed& work = host.handed.front();
            EXPECT_EQ(work.kind, c.kind);
            EXPECT_EQ(work.cancellable, c.cancellable);
            // Only opening and saving carry a file name: the opened PNG, the BMP written when
            // zoomed, or the PNG otherwise.
            if (c.kind == WorkKind::Opening || c.kind == WorkKind::Saving) {
                EXPECT_TRUE(work.fileName.ends_with(c.kind == WorkKind::Opening ? "tall.png"
                        : c.zoomed                                              ? "out.bmp"
                                                                                : "out.png"));
            } else {
                EXPECT_EQ(work.fileName, "");
            }
            EXPECT_EQ(stageTotals(work.reports), c.stageTotals);
            // Checked after every case, so a busy cursor left held by any command fails here.
            EXPECT_EQ(host.cursorHolds, 0);
        }
    }

    TEST_F(WorkProgressTest, AnOpenedJpegIsDecodedInTheOpensWork)
    {
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(40, 24);
        const fs::path jpeg = dir / "photo.jpg";
        saveBitmapFile(b, jpeg.string(), SaveFormat::Jpeg);
        // A 40 x 24 JPEG, so the one stage of the open has 24 rows.
        document.Open(jpeg.string());
        // Read and decoded in the open's one work: a picture that cannot be
        // decoded never becomes the document's.
        ASSERT_EQ(host.handed.size(), 1u);
        EXPECT_EQ(stageTotals(host.handed[0].reports), std::vector<std::int64_t> { 24 });
        // The save counts on the open having left the decoded picture as the document's.
        document.SaveAs((dir / "copy.png").string(), SaveFormat::Png);
        ASSERT_EQ(host.handed.size(), 2u);
        // Resampled, encoded.
        EXPECT_EQ(stageTotals(host.handed[1].reports), (std::vector<std::int64_t> { 24, 24 }));
    }

    // ---------------------------------------------------------------------------
    // A stopped save

    TEST_F(WorkProgressTest, AStoppedSaveLeavesTheFileItsFolderAndTheSavedStateAsTheyWere)
    {
        struct Size {
            int width, height, typedWidth; // typed into the width box before the save
        };
        // Small pictures are encoded in turn; larger ones through the writers'
        // two-thread pipelines (JPEG, GIF) and parallel slices (PNG).
        const Size sizes[] = { { 300, 200, 250 }, { 800, 500, 700 } };
        // The first values are 1 and 2, matching the two stages a save reports, with three stop
        // points for each stage.
        const StopPoint points[] = { { 1, 0 }, { 1, 64 }, { 1, -1 }, { 2, 0 }, { 2, 64 }, { 2, -1 } };
        const SaveFormat formats[] = { SaveFormat::Png, SaveFormat::Jpeg, SaveFormat::Gif, SaveFormat::Bmp };
        // Written at the target when the case saves over an existing file, so the test can check
        // that these bytes survive the stop.
        const std::vector<std::uint8_t> oldBytes { 'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e' };

        // Runs every case once with named temporaries off and once with them on.
        for (bool namedTemporary : { false, true }) {
            useNamedTemporaryFilesOnly(namedTemporary);
            for (const Size& size : sizes) {
                open(size.width, size.height);
                // A turn makes the picture changed; a save that stops keeps it so.
                document.RotateImage(180);
                // The typed widths are smaller than the pictures, so each save resamples before it
                // encodes.
                document.SizeBoxChanged(SizeBox::Width, std::to_string(size.typedWidth), false);
                ASSERT_TRUE(document.Modified());
                for (SaveFormat format : formats) {
                    for (bool existing : { false, true }) {
                        for (const StopPoint& point : points) {
                            SCOPED_TRACE(::testing::Message()
                                << (namedTemporary ? "named temporary, " : "unnamed temporary, ") << size.width
                                << " wide, format " << int(format) << (existing ? ", over a file, " : ", new file, ")
                                << point);
                            const fs::path folder = dir / "out";
                            // The folder is rebuilt for each case, so the listing compares only
                            // what this save left behind.
                            fs::remove_all(folder);
                            fs::create_directories(folder);
                            const fs::path target
                                = folder / (std::string("picture.") + saveFormatEntry(format).extension);
                            // A second file in the folder, so the listing also shows that the save
                            // did not touch other files there.
                            std::ofstream(folder / "neighbour.txt") << "stays";
                            if (existing) {
                                std::ofstream(target, std::ios::binary)
                                    .write(reinterpret_cast<const char*>(oldBytes.data()),
                                        std::streamsize(oldBytes.size()));
                            }
                            // Any temporary file the stopped save left behind would show up as a
                            // difference from this listing.
                            const std::vector<std::string> before = folderListing(folder);

                            host.stopKind = WorkKind::Saving;
                            host.stop = point;
                            host.handed.clear();
                            host.changes.clear();
                            document.SaveAs(target.string(), format);

                            ASSERT_EQ(host.handed.size(), 1u);
                            // If the save finished before the stop point was reached, the checks
                            // below would prove nothing about a stop.
                            EXPECT_TRUE(host.handed[0].cancelled) << "the stop point was never reached";
                            EXPECT_EQ(folderListing(folder), before);
                            if (existing) {
                                EXPECT_EQ(readFileBytes(target), oldBytes);
                            }
                            EXPECT_TRUE(document.Modified());
                            // A stopped save must notify no change at all, such as a new saved
                            // state.
                            EXPECT_EQ(host.changes, std::vector<DocumentChange> {});
                            EXPECT_EQ(host.cursorHolds, 0);
                        }
                    }
                }
                // Nothing is left stuck: the same save, not stopped, writes and
                // marks the picture saved.
                host.stopKind.reset();
                const fs::path target = dir / "out" / "final.png";
                document.SaveAs(target.string(), SaveFormat::Png);
                EXPECT_TRUE(fs::exists(target));
                // Only a save that finishes clears Modified, in contrast with each stopped save
                // above.
                EXPECT_FALSE(document.Modified());
            }
        }
    }

    // ---------------------------------------------------------------------------
    // A stopped turn

    TEST_F(WorkProgressTest, AStoppedTurnLeavesThePictureItsSizesAndTheHistory)
    {
        struct Case {
            long double angle;
            StopPoint point;
        };
        // Covers quarter turns, a half turn and free angles, each stopped at a different point of
        // its one stage.
        const Case cases[] = {
            { 90, { 1, 0 } },
            { -90, { 1, 64 } },
            { 180, { 1, -1 } },
            { 12.5L, { 1, 0 } },
            { 12.5L, { 1, 128 } },
            { -30, { 1, -1 } },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "angle " << double(c.angle) << ", " << c.point);
            // The picture is not square, so a quarter turn would swap its sizes.
            open(320, 200);
            // A step to take back, and a box typed, so every part of the state is
            // something a turn would change.
            document.RotateImage(-90);
            document.SizeBoxChanged(SizeBox::Width, "150", false);
            const std::vector<std::uint8_t> pixels = pixelBytes(document.Graphic());
            // Kept to check that a stopped turn leaves the same graphic object and not just equal
            // pixels.
            const TGraphic* picture = document.Graphic();
            const int imageWidth = document.ImageWidth(), imageHeight = document.ImageHeight();
            const int baseWidth = document.BaseWidth(), baseHeight = document.BaseHeight();
            const std::string widthText = document.SizeText(SizeBox::Width);
            const std::string heightText = document.SizeText(SizeBox::Height);
            const int zoom = document.ZoomPosition();
            host.stopKind = WorkKind::Turning;
            host.stop = c.point;
            host.changes.clear();
            host.handed.clear();

            // Run with the stop, this call must leave every value taken above unchanged.
            document.RotateImage(c.angle);

            ASSERT_EQ(host.handed.size(), 1u);
            EXPECT_TRUE(host.handed[0].cancelled) << "the stop point was never reached";
            EXPECT_EQ(document.Graphic(), picture);
            EXPECT_EQ(pixelBytes(document.Graphic()), pixels);
            EXPECT_EQ(document.ImageWidth(), imageWidth);
            EXPECT_EQ(document.ImageHeight(), imageHeight);
            EXPECT_EQ(document.BaseWidth(), baseWidth);
            EXPECT_EQ(document.BaseHeight(), baseHeight);
            EXPECT_EQ(document.SizeText(SizeBox::Width), widthText);
            EXPECT_EQ(document.SizeText(SizeBox::Height), heightText);
            EXPECT_EQ(document.ZoomPosition(), zoom);
            // The undo name is still the earlier -90 turn, so the stopped turn pushed no step, and
            // nothing can be redone.
            EXPECT_EQ(document.UndoName(), "Rotate -90 degrees");
            EXPECT_FALSE(document.CanRedo());
            EXPECT_EQ(host.changes, std::vector<DocumentChange> {});
            EXPECT_FALSE(document.Busy());
            EXPECT_EQ(host.cursorHolds, 0);

            // The turn runs as ever when not stopped, and Undo takes back exactly it.
            host.stopKind.reset();
            document.RotateImage(c.angle);
            // An unstopped turn adds one step, and undoing it brings back the pixels and the typed
            // width from before it.
            EXPECT_EQ(document.UndoName(), TDocument::RotateStepName(c.angle));
            document.Undo();
            EXPECT_EQ(pixelBytes(document.Graphic()), pixels);
            EXPECT_EQ(document.SizeText(SizeBox::Width), widthText);
        }
    }

} // namespace
} // namespace quill::test
