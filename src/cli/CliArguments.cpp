/*
 * Turns the argument list after the program name into a Plan before anything runs: parseArguments
 * picks the command by the first word, and convert and batch each walk the remaining words from
 * left to right. Each word is tried in a fixed order: first the options both commands share
 * (parseSaveOption), then the valueless --undo and --redo, then batch's own options, and last the
 * steps that take the following word as their value (parseStep). Steps are pushed in the order
 * given. Anything malformed throws UsageError with a one-line reason, and checks that need the
 * whole line run after the walk.
 */
#include "CliArguments.h"

#include "codecs/FileNames.h"
#include "codecs/Picture.h"
#include "pixel/AngleText.h"

#include <algorithm>

#include <charconv>
#include <optional>

namespace quill::cli {

namespace {

    // A whole number: an optional '-' and decimal digits, within 32 bits.
    std::optional<int> parseInt(const std::string& text)
    {
        int value = 0;
        const char* end = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(text.data(), end, value);
        // from_chars takes a leading '-' but no '+' or spaces; "12px" stops ptr at 'p' and is
        // refused by ptr != end, and "3000000000" gives result_out_of_range.
        if (text.empty() || ec != std::errc() || ptr != end)
            return std::nullopt;
        return value;
    }

    int parseNumber(const std::string& step, const std::string& text, int low, int high)
    {
        std::optional<int> value = parseInt(text);
        // Both bounds are inclusive: --zoom 101 against 0..100 throws "--zoom: \"101\" is not a
        // whole number from 0 to 100".
        if (!value || *value < low || *value > high)
            throw UsageError { step + ": \"" + text + "\" is not a whole number from " + std::to_string(low) + " to "
                + std::to_string(high) };
        return *value;
    }

    // Written as -2147483647 - 1 so the expression stays an int; the literal 2147483648 alone does
    // not fit in an int.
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
            // Any 32-bit value passes here, zero and negatives included; no positivity check is
            // made at parse time.
            step.numbers = { parseNumber(name, value, kMin, kMax) };
        } else if (name == "--keep-ratio") {
            if (value != "on" && value != "off")
                throw UsageError { "--keep-ratio takes on or off, not \"" + value + "\"" };
            step.kind = Step::KeepRatio;
            step.numbers = { value == "on" ? 1 : 0 };
        } else if (name == "--cut") {
            step.kind = Step::Cut;
            // parts starts with one empty field and each comma opens another, so "1,2,3,4" gives
            // four fields, "1,2,3,4," gives five and is refused, and an empty field reaches
            // parseNumber as "" and is refused there.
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
            // Capping W and H at kMax - 2 keeps W + 2 itself in range; the sum with L is then
            // checked in long long, e.g. L 2147483640 with W 10 gives 2147483652 > kMax and
            // throws.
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
        // Cleared first so that a false return never makes the caller skip the next word.
        used = false;
        if (name == "--keep-metadata") {
            plan.keepMetadata = true;
            return true;
        }
        if (name != "--quality")
            return false;
        if (!value)
            throw UsageError { "--quality needs a value" };
        // The range starts at 1 so that 0 keeps meaning "not given".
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

        // The output's extension alone fixes the format; a name with no known extension is refused
        // before any option is read.
        const SaveFormatEntry* format = saveFormatForFileName(plan.output);
        if (!format)
            throw UsageError { "OUTPUT must end in " + everyExtension() + ", not \"" + plan.output + "\"" };
        plan.format = format->format;

        // Index 3 is the first word after the command, INPUT and OUTPUT.
        for (std::size_t i = 3; i < args.size(); ++i) {
            const std::string& name = args[i];
            bool used = false;
            if (parseSaveOption(name, i + 1 < args.size() ? &args[i + 1] : nullptr, plan, used)) {
                // Skips the value word only when the option took it; --keep-metadata takes none.
                i += used ? 1 : 0;
                continue;
            }
            if (Step step; parseHistoryStep(name, step)) {
                plan.steps.push_back(std::move(step));
                continue;
            }
            // A last word without a follower: a word starting with "--" is reported as missing its
            // value, anything else as an unknown step.
            if (i + 1 >= args.size())
                throw UsageError { name.rfind("--", 0) == 0 ? name + " needs a value"
                                                            : "unknown step \"" + name + "\"" };
            // The next word is taken as the value before the name is known to be a step, so in
            // "foo bar" the error names "foo", and bar is never read as a step.
            const std::string& value = args[++i];
            Step step;
            if (!parseStep(name, value, step))
                throw UsageError { "unknown step \"" + name + "\"" };
            plan.steps.push_back(std::move(step));
        }
        // Checked after the walk; plan.quality is nonzero only when --quality was given.
        if (plan.quality && !saveFormatEntry(plan.format).takesQuality)
            throw UsageError { qualityFormatsOnly() + ", not \"" + plan.output + "\"" };
        return plan;
    }

    // "WxH": two whole numbers from 1, joined by 'x'.
    void parseFit(const std::string& value, Plan& plan)
    {
        // The split is at the first 'x': "10x20x30" leaves "20x30" as the height, which parseInt
        // refuses, and "x20" leaves an empty width, also refused.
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
            // The empty word counts as a file too, and after "--" every word is a file, even "-x"
            // or "-".
            if (onlyFiles || word.empty() || word[0] != '-') {
                plan.files.push_back(word);
                continue;
            }
            if (word == "--") {
                onlyFiles = true;
                continue;
            }
            // A lone "-" is only remembered here; whether it may stand with FILEs is checked after
            // the walk.
            if (word == "-") {
                dash = true;
                continue;
            }
            if (word == "-0") {
                plan.nulSeparated = true;
                continue;
            }
            // Peeked before the option is known; the shared options and the final branch decide
            // whether they use it.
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
            // The value is consumed before the name is matched; an unknown name then throws
            // anyway.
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
        // These checks need the whole line: a FILE may come before or after "-", and --shrink-only
        // before --fit.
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
        // Without --format each file's format is not known at parse time, so the quality check can
        // only run when --format was given.
        if (plan.quality && plan.formatGiven && !saveFormatEntry(plan.format).takesQuality)
            throw UsageError { qualityFormatsOnly() + ", not --format " + saveFormatWord(plan.format) };
        // Set only once the whole line is known, since "-" may appear anywhere among the options.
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
    // --help counts only as the first word; anywhere later it is an unknown option or step.
    if (command == "--help") {
        plan.command = Plan::Help;
        return plan;
    }
    if (command == "info") {
        // Exactly two words: "info" and one FILE, with no options.
        if (args.size() != 2)
            throw UsageError { "info takes exactly one FILE" };
        plan.command = Plan::Info;
        plan.input = args[1];
        return plan;
    }
    // convert and batch receive the whole list, command word included, and start their walks past
    // it.
    if (command == "convert")
        return parseConvert(args);
    if (command == "batch")
        return parseBatch(args);
    throw UsageError { "unknown command \"" + command + "\"" };
}

} // namespace quill::cli
