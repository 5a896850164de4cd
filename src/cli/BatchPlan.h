// Planning a batch's files: each gets its output name and format before it is
// converted, and these fail the file at once:
//   - no format to write (--format not given and the input's own format is
//     none of the formats written);
//   - an output that is an input of the batch (the same file, by device and
//     inode);
//   - an output that an earlier file of the batch already writes;
//   - with --quality, an output whose format takes no quality.
// Names given as arguments are all known before the first file starts. Names
// read from stdin are planned as they come: a file is checked against the
// names that came before it, and one that is an earlier file's output fails.
#pragma once

#include "CliArguments.h"

#include "codecs/SaveFormats.h"

#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace quill::cli {

struct FileJob {
    std::string input;
    std::string output;
    SaveFormat format = SaveFormat::Jpeg;
    std::string failure; // set: the file fails with this before it is opened
};

class BatchPlanner {
public:
    // knownInputs: every input of the batch when they are known beforehand.
    BatchPlanner(const Plan& plan, const std::vector<std::string>& knownInputs);

    // The next file's job, in the order the files come.
    FileJob plan(const std::string& input);

private:
    using Identity = std::pair<dev_t, ino_t>;

    const Plan& plan_;
    std::string folder_; // the output folder, ending in '/'
    std::map<Identity, std::string> inputs_; // every input known so far
    std::map<std::string, std::string> outputs_; // output place -> the input writing it
};

// "--quality is for JPEG outputs only, and a.png would be written as png
// (choose --format jpg)", or empty when the job's format takes a quality.
std::string qualityMismatch(const FileJob& job);

} // namespace quill::cli
