// The usage text, its formats those of the format tables.
#include "CliArguments.h"

#include "codecs/Picture.h"

#include <algorithm>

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
        // Collects the names in the order saveFormats() lists them, keeping only the entries `has`
        // accepts, so the text follows the format table and never needs editing here when a format
        // is added.
        std::vector<std::string> names;
        for (const SaveFormatEntry& entry : saveFormats())
            if (has(entry))
                names.push_back(entry.name);
        std::string text;
        for (std::size_t i = 0; i < names.size(); ++i)
            text += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + names[i];
        return text;
    }

    // These are plain functions because formatNames takes a function pointer; anyFormat accepts
    // every entry, so @NAMES_OR@ lists every format written.
    bool takesQuality(const SaveFormatEntry& entry) { return entry.takesQuality; }
    bool carriesNoMetadata(const SaveFormatEntry& entry) { return !entry.carriesMetadata; }
    bool anyFormat(const SaveFormatEntry&) { return true; }

    void fill(std::string& text, const std::string& place, const std::string& value)
    {
        // Each search starts again from the front after a replacement, so every occurrence is
        // filled; @QUALITY@ stands twice in the template and both get the same names.
        for (std::size_t at; (at = text.find(place)) != std::string::npos;)
            text.replace(at, place.size(), value);
    }

    // ".jpg or .jpeg JPEG, .gif GIF": each format's extensions and name.
    std::string extensionsAndNames()
    {
        // Entries are joined by ", ". Within an entry, the second extension, when the table gives
        // one, follows the first after " or ", and the format's name comes last.
        std::string text;
        for (const SaveFormatEntry& entry : saveFormats()) {
            if (!text.empty())
                text += ", ";
            text += entry.extension;
            // otherExtension is tested as a pointer and turned into a std::string before it is
            // appended, so an entry without a second extension adds nothing here.
            if (entry.otherExtension)
                text += std::string(" or ") + entry.otherExtension;
            text += std::string(" ") + entry.name;
        }
        return text;
    }

    // The picture classes of the registry, once each, in its order.
    std::string pictureClasses()
    {
        // Several registry entries may share a class name, so a linear find keeps only the first
        // of each in registry order; the short list makes the quadratic search cheap.
        std::vector<std::string> classes;
        for (const FormatEntry& entry : formatRegistry())
            if (std::find(classes.begin(), classes.end(), entry.className) == classes.end())
                classes.push_back(entry.className);
        std::string text;
        for (std::size_t i = 0; i < classes.size(); ++i)
            text += (i == 0 ? "" : i + 1 == classes.size() ? " or " : ", ") + classes[i];
        return text;
    }

    // One function serves both the usage text and qualityFormatsOnly(), so the help and the usage
    // error name the same formats.
    std::string qualityNames() { return formatNames(takesQuality, " or "); }

} // namespace

const std::string& usageText()
{
    // A function-local static is built once, on the first call, and that initialisation is
    // thread-safe; later calls return a reference to the same string, valid to the end of the
    // program.
    static const std::string text = [] {
        std::string usage = kUsageTemplate;
        // Each marker is distinct, so the order of these fills does not matter; a marker left out
        // here would appear literally in --help.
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

// ".jpg, .jpeg, .gif, .png or .bmp": every extension that names a format.
std::string everyExtension()
{
    // Unlike extensionsAndNames(), this lists the extensions alone, flattened in table order, for
    // messages that reject an OUTPUT's extension.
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

// The message for --quality given with an output whose format takes no quality; it names the
// formats from the table's takesQuality flags.
std::string qualityFormatsOnly() { return "--quality is for " + qualityNames() + " outputs only"; }

} // namespace quill::cli
