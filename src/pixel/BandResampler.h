// The area-averaging resampler for pictures that arrive row by row.
//
// A streamed conversion never holds its full-size picture: the decoder hands
// its rows over a few at a time, top to bottom, and each target row is written
// as soon as the source rows under it are in. The bytes are those of
// ResampleBitmap for the same sizes, by construction: both run the same plan
// (ResamplePlan.h), the same exact integer kernels (ResampleKernels.h) and, for
// the rare lanes near a half, the same defining per-pixel procedure over the
// same source pixels. Only the order in which rows are fetched differs.
//
// Source rows are 32-bit, blue, green, red and a fourth byte that is never
// read (a JPEG decoder's BGRX rows as they come). Target rows get B, G, R, 0.
//
// A picture stored turned (an EXIF orientation, 2 to 8, as uprightBitmap in
// RotateBitmap.h reads it) is resampled as it is stored, its rows as they
// come: each stored target pixel gets the upright target pixel's value, from
// the upright picture's spans laid over the stored axes (mirrored or swapped),
// so that uprightBitmap of the stored target is the upright picture resampled,
// byte for byte. The integer sums do not depend on the order of their terms;
// the rare lanes near a half are computed by the defining procedure in the
// upright picture's own order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace quill {

class BandResampler {
public:
    // Fills the next `count` source rows, in order, at the addresses given
    // (each 4 * sourceWidth bytes).
    using Pull = std::function<void(std::uint8_t* const* rows, int count)>;
    // The address of stored target row y (4 * storedTargetWidth() bytes), asked
    // for once per row, top to bottom; each must stay valid until run returns.
    using TargetRow = std::function<std::uint8_t*(int y)>;

    // The picture as stored, sourceWidth x sourceHeight, with its orientation
    // (1: upright); the target as it is meant to be seen. All sizes at least 1.
    BandResampler(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, int orientation = 1);
    ~BandResampler();
    BandResampler(const BandResampler&) = delete;
    BandResampler& operator=(const BandResampler&) = delete;

    // False when these sizes need the per-pixel procedure over the whole picture
    // (spans beyond exact arithmetic, sums that would not fit): the caller then
    // resamples a whole bitmap with ResampleBitmap.
    bool streams() const;

    // Source rows held at once while running (the band).
    int bandRows() const;

    // The target as stored: targetWidth x targetHeight, or turned a quarter
    // (targetHeight x targetWidth) for orientations 5 to 8.
    int storedTargetWidth() const;
    int storedTargetHeight() const;

    // Pulls every source row exactly once, top to bottom, and writes every
    // row of the stored target. Reports target rows done to this thread's
    // progress sink (one stage of storedTargetHeight() rows). Runs on the
    // calling thread; its row buffers are the thread's own and are kept for its
    // next run, so that a worker converting one photo after another touches no
    // fresh pages for them. Errors of pull and targetRow pass through.
    // Requires streams().
    void run(const Pull& pull, const TargetRow& targetRow) const;

    // The same for the stored target rows [firstRow, endRow) alone: the first
    // row pulled is source row firstSourceRow(firstRow), the last one the last
    // row under endRow - 1. Two parts of one target can run at once, each on
    // its own thread and rows; they advance the progress stage their caller
    // began.
    void runPart(const Pull& pull, const TargetRow& targetRow, int firstRow, int endRow) const;
    int firstSourceRow(int targetRow) const;

    // The stored target's rows made a few at a time, on request, for a
    // consumer that takes them as they come (an encoder) rather than a whole
    // stored target: the same rows as run's, the same source rows pulled
    // once each, top to bottom. Lives on one thread (the thread's row
    // buffers); the resampler must outlive it.
    class Rows {
    public:
        // Starts at stored target row firstRow.
        Rows(const BandResampler& resampler, Pull pull, int firstRow = 0);
        ~Rows();
        Rows(const Rows&) = delete;
        Rows& operator=(const Rows&) = delete;
        // Makes the rows from the one after the last made up to endRow
        // (exclusive), each through targetRow, whose address need stay valid
        // only until this call returns. With `reported`, the rows advance this
        // thread's progress stage, as run's do.
        void make(const TargetRow& targetRow, int endRow, bool reported = false);

    private:
        struct State;
        std::unique_ptr<State> state_;
    };

    // The plan and the stored axes' spans (BandResampler.cpp).
    struct Planned;

private:
    std::unique_ptr<const Planned> planned_;
};

} // namespace quill
