#include "CliArguments.h"

#include "codecs/FileNames.h"
#include "codecs/Picture.h"
#include "pixel/AngleText.h"

#include <algorithm>

#include <charconv>
#include <optional>

namespace quill::cli {

namespace {

    // The usage text with the formats' places marked; usageText() fills them
    // from the format tables.
    const char* const kUsageTemplate = R"(quillmere-cli info FILE
    prints one line "W H CLASS": the picture's natural width and height and its picture class
    (@CLASSES@); exit status 0.
quillmere-cli convert INPUT OUTPUT [STEP ...] [--quality N] [--keep-metadata]
    opens INPUT as Open Image does, applies each STEP in the order given exactly as the
    window's commands would, then saves OUTPUT as Save As does, the format chosen by OUTPUT's
    extension (@EXTENSIONS@), the file name kept as given;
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
    Options, anywhere among the steps:
      --quality N         @QUALITY@ quality 1..100 instead of the window's 90; only the quantisation
                          tables change. A usage error for an output that is not @QUALITY@.
      --keep-metadata     keep the EXIF and the ICC colour profile of a JPEG or PNG INPUT: a JPEG
                          OUTPUT gets them in APP1 and APP2 segments, a PNG OUTPUT as eXIf and
                          iCCP chunks; the EXIF's orientation becomes 1 (the pixels are upright),
                          its thumbnail is removed and its pixel dimensions are the output's.
                          @NO_METADATA@ outputs get no metadata at all. Without this option
                          nothing but pixels is written, as the window saves.
Any other extension of OUTPUT, or a malformed step: a usage message on stderr, exit status 2.
No window is built and no display is needed: the steps run on the window's own document.
A failure: the text the window's error box would show (the message with its full stop rule)
on stderr, exit status 1, and OUTPUT untouched.
quillmere-cli batch --out-dir DIR [--format @WORDS_BAR@] [--jobs N] [--overwrite]
        [--fit WxH [--shrink-only]] [--quality N] [--keep-metadata] [STEP ...] FILE ... | -
    converts each FILE as convert would (open, the STEPs in the order given, save) into
    DIR/NAME.EXT: NAME is the FILE's name without its extension, EXT that of the format, which
    is --format, else the FILE's own when that is @NAMES_OR@ (else the file fails).
      --out-dir DIR       where the outputs go; made when missing
      --format F          @WORDS_OR@ for every file
      --jobs N            files converted at once (default: one per core); a file whose
                          picture does not fit in memory beside the running ones waits for
                          them, and fails with "Out of system resources." only alone
      --overwrite         replace existing outputs; without it each is skipped with a message
      --fit WxH           after the STEPs: Keep Ratio on, then the width or the height typed,
                          whichever makes the picture fit inside W x H
      --shrink-only       with --fit: a picture already inside W x H keeps its natural size
      --quality N, --keep-metadata   as for convert
      -                   read the FILE names from stdin, one a line; with -0 separated by NUL
                          bytes (find ... -print0 | quillmere-cli batch --out-dir DIR -0 -)
    Options and STEPs may stand anywhere before "--"; every word after it is a FILE. A file
    whose output would replace an input, or the output of an earlier FILE, fails.
    Reports go to stderr: on a terminal one progress line, with failures and skips above it;
    elsewhere one line per file, "OK FILE -> OUTPUT", "FAIL FILE: message" or "SKIP FILE:
    message"; always a last line "N converted, M failed, K skipped".
    Exit status: 0 nothing failed, 1 a file failed, 2 a usage error; 130 after Ctrl+C: the
    first stops starting files and lets the running ones finish, a second cancels them;
    SIGTERM cancels them too (143). No partial or temporary file is left behind.
--help prints this.
)";

    // The names of the formats written that `has` says yes to, joined by ", "
    // and `last` before the final one: "GIF and BMP".
    std::string formatNames(bool (*has)(const SaveFormatEntry&), const std::string& last)
    {
        std::vector<std::string> names;
        for (const SaveFormatEntry& entry : saveFormats())
            if (has(entry))
                names.push_back(entry.name);
        std::string text;
        for (std::size_t i = 0; i < names.size(); ++i)
            text += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + names[i];
        return text;
    }

    bool takesQuality(const SaveFormatEntry& entry) { return entry.takesQuality; }
    bool carriesNoMetadata(const SaveFormatEntry& entry) { return !entry.carriesMetadata; }
    bool anyFormat(const SaveFormatEntry&) { return true; }

    void fill(std::string& text, const std::string& place, const std::string& value)
    {
        for (std::size_t at; (at = text.find(place)) != std::string::npos;)
            text.replace(at, place.size(), value);
    }

    // ".jpg or .jpeg JPEG, .gif GIF": each format's extensions and name.
    std::string extensionsAndNames()
    {
        std::string text;
        for (const SaveFormatEntry& entry : saveFormats()) {
            if (!text.empty())
                text += ", ";
            text += entry.extension;
            if (entry.otherExtension)
                text += std::string(" or ") + entry.otherExtension;
            text += std::string(" ") + entry.name;
        }
        return text;
    }

    // ".jpg, .jpeg, .gif, .png or .bmp": every extension that names a format.
    std::string everyExtension()
    {
        std::vector<std::string> all;
        for (const SaveFormatEntry& entry : saveFormats()) {
            all.push_back(entry.extension);
            if (entry.otherExtension)
                all.push_back(entry.otherExtension);
        }
        std::string text;
        for (std::size_t i = 0; i < all.size(); ++i)
            text += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + all[i];
        return text;
    }

    // The picture classes of the registry, once each, in its order.
    std::string pictureClasses()
    {
        std::vector<std::string> classes;
        for (const FormatEntry& entry : formatRegistry())
            if (std::find(classes.begin(), classes.end(), entry.className) == classes.end())
                classes.push_back(entry.className);
        std::string text;
        for (std::size_t i = 0; i < classes.size(); ++i)
            text += (i == 0 ? "" : i + 1 == classes.size() ? " or " : ", ") + classes[i];
        return text;
    }

    std::string qualityNames() { return formatNames(takesQuality, " or "); }

} // namespace

const std::string& usageText()
{
    static const std::string text = [] {
        std::string usage = kUsageTemplate;
        fill(usage, "@CLASSES@", pictureClasses());
        fill(usage, "@EXTENSIONS@", extensionsAndNames());
        fill(usage, "@QUALITY@", qualityNames());
        fill(usage, "@NO_METADATA@", formatNames(carriesNoMetadata, " and "));
        fill(usage, "@WORDS_BAR@", saveFormatWords("|", "|"));
        fill(usage, "@NAMES_OR@", formatNames(anyFormat, " or "));
        fill(usage, "@WORDS_OR@", saveFormatWords(" or "));
        return usage;
    }();
    return text;
}

std::string qualityFormatsOnly() { return "--quality is for " + qualityNames() + " outputs only"; }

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

    constexpr int kMin = -2147483647 - 1;
    constexpr int kMax = 2147483647;

    // A step named `name` with its value; false when name is no step.
    // The steps without a value: --undo and --redo.
    bool parseHistoryStep(const std::string& name, Step& step)
    {
        if (name != "--undo" && name != "--redo")
            return false;
        step.kind = name == "--undo" ? Step::Undo : Step::Redo;
        return true;
    }

    bool parseStep(const std::string& name, const std::string& value, Step& step)
    {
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
            return false;
        }
        return true;
    }

    // The options convert and batch share; false when name is none of them.
    // `value` is the next argument, or nullptr at the end; `used` tells whether
    // the option took it.
    bool parseSaveOption(const std::string& name, const std::string* value, Plan& plan, bool& used)
    {
        used = false;
        if (name == "--keep-metadata") {
            plan.keepMetadata = true;
            return true;
        }
        if (name != "--quality")
            return false;
        if (!value)
            throw UsageError { "--quality needs a value" };
        plan.quality = parseNumber(name, *value, 1, 100);
        used = true;
        return true;
    }

    Plan parseConvert(const std::vector<std::string>& args)
    {
        Plan plan;
        if (args.size() < 3)
            throw UsageError { "convert needs INPUT and OUTPUT" };
        plan.command = Plan::Convert;
        plan.input = args[1];
        plan.output = args[2];

        const SaveFormatEntry* format = saveFormatForFileName(plan.output);
        if (!format)
            throw UsageError { "OUTPUT must end in " + everyExtension() + ", not \"" + plan.output + "\"" };
        plan.format = format->format;

        for (std::size_t i = 3; i < args.size(); ++i) {
            const std::string& name = args[i];
            bool used = false;
            if (parseSaveOption(name, i + 1 < args.size() ? &args[i + 1] : nullptr, plan, used)) {
                i += used ? 1 : 0;
                continue;
            }
            if (Step step; parseHistoryStep(name, step)) {
                plan.steps.push_back(std::move(step));
                continue;
            }
            if (i + 1 >= args.size())
                throw UsageError { name.rfind("--", 0) == 0 ? name + " needs a value"
                                                            : "unknown step \"" + name + "\"" };
            const std::string& value = args[++i];
            Step step;
            if (!parseStep(name, value, step))
                throw UsageError { "unknown step \"" + name + "\"" };
            plan.steps.push_back(std::move(step));
        }
        if (plan.quality && !saveFormatEntry(plan.format).takesQuality)
            throw UsageError { qualityFormatsOnly() + ", not \"" + plan.output + "\"" };
        return plan;
    }

    // "WxH": two whole numbers from 1, joined by 'x'.
    void parseFit(const std::string& value, Plan& plan)
    {
        std::size_t x = value.find('x');
        if (x == std::string::npos)
            throw UsageError { "--fit takes WxH, not \"" + value + "\"" };
        plan.fitWidth = parseNumber("--fit", value.substr(0, x), 1, kMax);
        plan.fitHeight = parseNumber("--fit", value.substr(x + 1), 1, kMax);
    }

    Plan parseBatch(const std::vector<std::string>& args)
    {
        Plan plan;
        plan.command = Plan::Batch;
        bool onlyFiles = false;
        bool dash = false;
        for (std::size_t i = 1; i < args.size(); ++i) {
            const std::string& word = args[i];
            if (onlyFiles || word.empty() || word[0] != '-') {
                plan.files.push_back(word);
                continue;
            }
            if (word == "--") {
                onlyFiles = true;
                continue;
            }
            if (word == "-") {
                dash = true;
                continue;
            }
            if (word == "-0") {
                plan.nulSeparated = true;
                continue;
            }
            const std::string* value = i + 1 < args.size() ? &args[i + 1] : nullptr;
            bool used = false;
            if (parseSaveOption(word, value, plan, used)) {
                i += used ? 1 : 0;
                continue;
            }
            if (word == "--overwrite") {
                plan.overwrite = true;
                continue;
            }
            if (word == "--shrink-only") {
                plan.shrinkOnly = true;
                continue;
            }
            if (Step step; parseHistoryStep(word, step)) {
                plan.steps.push_back(std::move(step));
                continue;
            }
            if (!value)
                throw UsageError { word.rfind("--", 0) == 0 ? word + " needs a value"
                                                            : "unknown option \"" + word + "\"" };
            ++i;
            if (word == "--out-dir") {
                if (value->empty())
                    throw UsageError { "--out-dir needs a folder" };
                plan.outDir = *value;
            } else if (word == "--format") {
                const SaveFormatEntry* format = saveFormatForWord(*value);
                if (!format)
                    throw UsageError { "--format takes " + saveFormatWords(" or ") + ", not \"" + *value + "\"" };
                plan.format = format->format;
                plan.formatGiven = true;
            } else if (word == "--jobs") {
                plan.jobs = parseNumber(word, *value, 1, 1024);
            } else if (word == "--fit") {
                parseFit(*value, plan);
            } else {
                Step step;
                if (!parseStep(word, *value, step))
                    throw UsageError { "unknown option \"" + word + "\"" };
                plan.steps.push_back(std::move(step));
            }
        }
        if (plan.outDir.empty())
            throw UsageError { "batch needs --out-dir DIR" };
        if (dash && !plan.files.empty())
            throw UsageError { "batch takes FILEs or -, not both" };
        if (!dash && plan.files.empty())
            throw UsageError { "batch needs at least one FILE, or - to read them from stdin" };
        if (plan.nulSeparated && !dash)
            throw UsageError { "-0 is for names read from stdin (-)" };
        if (plan.shrinkOnly && !plan.fitWidth)
            throw UsageError { "--shrink-only goes with --fit WxH" };
        if (plan.quality && plan.formatGiven && !saveFormatEntry(plan.format).takesQuality)
            throw UsageError { qualityFormatsOnly() + ", not --format " + saveFormatWord(plan.format) };
        plan.filesFromStdin = dash;
        return plan;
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
    if (command == "convert")
        return parseConvert(args);
    if (command == "batch")
        return parseBatch(args);
    throw UsageError { "unknown command \"" + command + "\"" };
}

} // namespace quill::cli
