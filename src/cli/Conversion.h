// The conversion of one file, the one place where the command line converts:
// `convert` runs it once, `batch` once for each file.
//
//   open      the file's bytes are read once (readWholeFile: a regular file
//             only, opened without blocking, its head checked first); the
//             metadata, when asked for and the output's format carries it, is
//             taken from the same bytes; the picture is decoded from them;
//   steps     the STEPs in the order given, as the window's commands
//             (DocumentScript.h), then --fit;
//   save      Save As with the options (--quality, the metadata), safely;
//             a plain conversion (size steps and --fit alone) of a picture
//             that streams is saved a band of rows at a time instead, with
//             the same bytes (StreamedSave.h).
//
// An existing output: with replaceExisting it is replaced; without, the
// conversion is Skipped before the file is read (existsMessage says why), and
// also when the output appears meanwhile.
//
// What the runner hears and says goes through a ConversionWatch: the memory
// each part will hold (the batch's admission), notes on what was left out,
// and the stop. A stop ends a running resample, turn, decode or encode within
// its next band of rows and throws WorkCancelled; nothing is left behind.
//
// Failures throw: the loader's or encoder's error (the error box's text is
// errorBoxText of its message), MessageFailure (the cut refusal), UsageError
// (a --cut whose frame has no corner on the shown picture), or whatever the
// watch's needs() throws.
#pragma once

#include "CliArguments.h"

#include "codecs/SaveFormats.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quill::cli {

struct ConversionRequest {
    std::string input;
    std::string output;
    SaveFormat format = SaveFormat::Jpeg;
    std::vector<Step> steps;
    int fitWidth = 0; // --fit WxH; 0: none
    int fitHeight = 0;
    bool shrinkOnly = false;
    int quality = 0; // 0: the window's
    bool keepMetadata = false;
    TColor background = clWhite; // --background: what JPEG and BMP outputs flatten opacity onto
    bool replaceExisting = true;
    // The streamed save may decode a large photo as two parts, its helper from
    // the process's thread budget (Parallel.h): `convert`'s one file. A batch's
    // files, side by side already, keep one thread each.
    bool helpers = false;
    // Converts in the document even where the conversion would stream: the
    // two give the same bytes, and the tests compare them.
    bool wholePicture = false;
    // A terminal for the progress line of a long step (ScriptHost.h); nullptr: none.
    std::FILE* progressTo = nullptr;

    // The request of a plan for one file: its steps and options.
    static ConversionRequest fromPlan(const Plan& plan, std::string input, std::string output, SaveFormat format);
};

class ConversionWatch {
public:
    virtual ~ConversionWatch() = default;
    // Before each part that allocates: the bytes the conversion holds from then
    // on (MemoryEstimates.h). May throw to end the conversion.
    virtual void needs(long double bytes) { (void)bytes; }
    // Something of the input left out of the output, as one line's text
    // without the file's name ("the colour profile (16.7 MB) is not kept").
    virtual void note(const std::string& text) { (void)text; }
    // True once the conversion must stop; asked at every report of its work,
    // from any of its threads.
    virtual bool stopRequested() const { return false; }
    // The conversion saves by the streamed path: the whole picture is never
    // held. Told before it saves.
    virtual void streams() { }
};

enum class ConversionResult { Converted, Skipped };

ConversionResult convertFile(const ConversionRequest& request, ConversionWatch& watch);

// "OUTPUT exists; --overwrite replaces it": why an output was skipped.
std::string existsMessage(const std::string& output);

} // namespace quill::cli
