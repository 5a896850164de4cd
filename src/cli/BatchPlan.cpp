/*
 * Gives each batch file its output path and format, and fails conflicting files before anything is
 * written. BatchPlanner keeps two maps across calls. The first holds inputs by device and inode,
 * from the known inputs and from each planned input. The second holds outputs by resolved path,
 * each mapped to the input that writes it. Each plan() call is checked against what earlier calls
 * recorded, so the order of calls decides which of two clashing files fails.
 */
#include "BatchPlan.h"

#include "codecs/FileNames.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include <sys/stat.h>

namespace quill::cli {

namespace fs = std::filesystem;

namespace {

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
        // A path that cannot be made absolute is used as given.
        fs::path absolute = fs::absolute(path, ec);
        if (ec)
            return path;
        fs::path canonical = fs::weakly_canonical(absolute, ec);
        // weakly_canonical resolves links in the part of the path that exists, so an output not
        // yet written still gets one spelling. On failure the lexically normal form is used, which
        // turns "/w/out/./a.jpg" into "/w/out/a.jpg".
        return ec ? absolute.lexically_normal().string() : canonical.string();
    }

    std::optional<std::pair<dev_t, ino_t>> identityOf(const std::string& path)
    {
        struct stat s { };
        // stat follows links. A file that does not exist has no identity, so an output not yet
        // written never matches an input here.
        if (::stat(path.c_str(), &s) != 0)
            return std::nullopt;
        return std::make_pair(s.st_dev, s.st_ino);
    }

    // The word of the first format that takes a quality.
    std::string qualityWord()
    {
        for (const SaveFormatEntry& entry : saveFormats())
            if (entry.takesQuality)
                return saveFormatWord(entry.format);
        return {};
    }

} // namespace

BatchPlanner::BatchPlanner(const Plan& plan, const std::vector<std::string>& knownInputs)
    : plan_(plan)
    , folder_(plan.outDir)
{
    // The trailing slash lets a file name be appended directly.
    if (folder_.empty() || folder_.back() != '/')
        folder_ += '/';
    for (const std::string& file : knownInputs)
        if (auto id = identityOf(file))
            inputs_.emplace(*id, file);
}

FileJob BatchPlanner::plan(const std::string& input)
{
    FileJob job;
    job.input = input;
    // Recorded before the checks, so a later file's output cannot replace this input, and a file
    // whose output is itself is caught too.
    if (auto id = identityOf(input))
        inputs_.emplace(*id, input);
    if (plan_.formatGiven) {
        job.format = plan_.format;
    } else if (const SaveFormatEntry* own = saveFormatForFileName(input)) {
        job.format = own->format;
    } else {
        job.failure = "its own format is none of " + saveFormatWords(" and ") + "; choose the output's with --format";
        return job;
    }
    job.output = folder_ + stemOf(input) + saveFormatEntry(job.format).extension;
    // Compared by resolved path rather than identity, since the earlier file's output may not
    // exist yet.
    if (auto writer = outputs_.find(placeOf(input)); writer != outputs_.end()) {
        job.failure = "it is the output of " + writer->second;
        return job;
    }
    if (auto id = identityOf(job.output); id && inputs_.count(*id)) {
        job.failure = "the output " + job.output + " would replace the input " + inputs_[*id];
        return job;
    }
    // Only a file that passes every check claims its output. Example with --format jpg: a.png and
    // then a.tif both map to a.jpg, and the second fails naming a.png.
    auto [claim, fresh] = outputs_.emplace(placeOf(job.output), input);
    if (!fresh)
        job.failure = "the output " + job.output + " is already that of " + claim->second;
    return job;
}

std::string qualityMismatch(const FileJob& job)
{
    // A job that already failed is left to its own failure.
    if (!job.failure.empty() || saveFormatEntry(job.format).takesQuality)
        return {};
    return qualityFormatsOnly() + ", and " + job.input + " would be written as " + saveFormatWord(job.format)
        + " (choose --format " + qualityWord() + ")";
}

} // namespace quill::cli
