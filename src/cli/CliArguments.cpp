#include "CliArguments.h"

#include "codecs/FileNames.h"
#include "pixel/AngleText.h"

#include <charconv>
#include <optional>

namespace quill::cli {

const char* const kUsage = R"(quillmere-cli info FILE
    prints one line "W H CLASS": the picture's natural width and height and its picture class
    (TBitmap, TJPEGImage, TPngImage, TGIFImage, TIcon or TMetafile); exit status 0.
quillmere-cli convert INPUT OUTPUT [STEP ...]
    opens INPUT as Open Image does, applies each STEP in the order given exactly as the
    window's commands would, then saves OUTPUT as Save As does, the format chosen by OUTPUT's
    extension (.jpg or .jpeg JPEG, .gif GIF, .png PNG, .bmp BMP), the file name kept as given;
    an existing OUTPUT is replaced (safely, as Save As replaces).
    Steps:
      --zoom N            move the zoom slider to N (0..100)
      --width N           type N into the width box and leave it: the width is N (1 for N
                          below 1) and Keep Ratio, when on, sets the height from it
      --height N          the same for the height box
      --keep-ratio on|off check or uncheck Keep Ratio
      --cut L,T,W,H       select the region of left L, top T, width W and height H in the
                          coordinates of the shown picture (the frame is (W+2)x(H+2) at L,T),
                          then Cut; the selection is the one a person's drag from a corner of
                          that frame to the opposite corner makes, and that press must land on
                          the shown picture
      --rotate TEXT       rotate by the angle typed as TEXT into the angle dialog, with '.' as
                          the decimal separator (so "-90", "12.5", "1E2"); a TEXT the dialog
                          would turn nothing by (0, beyond +-360, not a number) is a usage error
      --undo              take back the last --cut or --rotate not yet taken back: the picture,
                          sizes, zoom and Keep Ratio as they were before it; nothing to take
                          back is no error (zoom and size steps are settings, not undone alone)
      --redo              run the last step taken back again, as it ended; a --cut or --rotate
                          after --undo drops what could be redone
Any other extension of OUTPUT, or a malformed step: a usage message on stderr, exit status 2.
No window is built and no display is needed: the steps run on the window's own document.
A failure: the text the window's error box would show (the message with its full stop rule)
on stderr, exit status 1, and OUTPUT untouched.
--help prints this.
)";

namespace {

// A whole number: an optional '-' and decimal digits, within 32 bits.
std::optional<int> parseInt(const std::string& text)
{
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

int parseNumber(const std::string& step, const std::string& text, int low, int high)
{
    std::optional<int> value = parseInt(text);
    if (!value || *value < low || *value > high)
        throw UsageError { step + ": \"" + text + "\" is not a whole number from " + std::to_string(low) + " to "
            + std::to_string(high) };
    return *value;
}

} // namespace

Plan parseArguments(const std::vector<std::string>& args)
{
    Plan plan;
    if (args.empty())
        throw UsageError { "a command is needed" };
    const std::string& command = args[0];
    if (command == "--help") {
        plan.command = Plan::Help;
        return plan;
    }
    if (command == "info") {
        if (args.size() != 2)
            throw UsageError { "info takes exactly one FILE" };
        plan.command = Plan::Info;
        plan.input = args[1];
        return plan;
    }
    if (command != "convert")
        throw UsageError { "unknown command \"" + command + "\"" };
    if (args.size() < 3)
        throw UsageError { "convert needs INPUT and OUTPUT" };
    plan.command = Plan::Convert;
    plan.input = args[1];
    plan.output = args[2];

    const SaveFormatEntry* format = saveFormatForFileName(plan.output);
    if (!format)
        throw UsageError { "OUTPUT must end in .jpg, .jpeg, .gif, .png or .bmp, not \"" + plan.output + "\"" };
    plan.format = format->format;

    constexpr int kMin = -2147483647 - 1;
    constexpr int kMax = 2147483647;
    for (std::size_t i = 3; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name == "--undo" || name == "--redo") {
            Step step;
            step.kind = name == "--undo" ? Step::Undo : Step::Redo;
            plan.steps.push_back(std::move(step));
            continue;
        }
        if (i + 1 >= args.size())
            throw UsageError { name.rfind("--", 0) == 0 ? name + " needs a value" : "unknown step \"" + name + "\"" };
        const std::string& value = args[++i];
        Step step;
        if (name == "--zoom") {
            step.kind = Step::Zoom;
            step.numbers = { parseNumber(name, value, 0, 100) };
        } else if (name == "--width" || name == "--height") {
            step.kind = name == "--width" ? Step::Width : Step::Height;
            step.numbers = { parseNumber(name, value, kMin, kMax) };
        } else if (name == "--keep-ratio") {
            if (value != "on" && value != "off")
                throw UsageError { "--keep-ratio takes on or off, not \"" + value + "\"" };
            step.kind = Step::KeepRatio;
            step.numbers = { value == "on" ? 1 : 0 };
        } else if (name == "--cut") {
            step.kind = Step::Cut;
            std::vector<std::string> parts(1);
            for (char c : value) {
                if (c == ',')
                    parts.emplace_back();
                else
                    parts.back() += c;
            }
            if (parts.size() != 4)
                throw UsageError { "--cut takes L,T,W,H, not \"" + value + "\"" };
            // The far corner of the frame, L + W + 2, must stay a 32-bit number.
            int left = parseNumber(name, parts[0], kMin, kMax);
            int top = parseNumber(name, parts[1], kMin, kMax);
            int width = parseNumber(name, parts[2], 0, kMax - 2);
            int height = parseNumber(name, parts[3], 0, kMax - 2);
            if (static_cast<long long>(left) + width + 2 > kMax || static_cast<long long>(top) + height + 2 > kMax)
                throw UsageError { "--cut: the region \"" + value + "\" reaches beyond the 32-bit range" };
            step.numbers = { left, top, width, height };
        } else if (name == "--rotate") {
            // A text the angle dialog would answer with no turn at all must not
            // pass silently as an unturned picture.
            if (!acceptedAngle(value, '.'))
                throw UsageError { "--rotate: \"" + value
                    + "\" is no angle the angle dialog turns by (a number from -360 to 360 other than 0, "
                      "with '.' as the decimal separator)" };
            step.kind = Step::Rotate;
            step.text = value;
        } else {
            throw UsageError { "unknown step \"" + name + "\"" };
        }
        plan.steps.push_back(std::move(step));
    }
    return plan;
}

} // namespace quill::cli
