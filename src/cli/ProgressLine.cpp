/*
 * Builds a step's progress text and draws it over one terminal line, remembering the widest text
 * so that shorter ones and clear() can blank what is left over.
 */
#include "ProgressLine.h"

#include <algorithm>
#include <cstdint>

namespace quill::cli {

std::string ProgressLine::text(const WorkLabel& label, const Progress& progress)
{
    std::string line = workStepText(label) + "...";
    const std::int64_t total = progress.total();
    if (total > 0)
        line += " " + std::to_string(std::min(progress.done(), total) * 100 / total) + "%";
    return line;
}

void ProgressLine::draw(const std::string& text)
{
    const std::size_t pad = shown_ > text.size() ? shown_ - text.size() : 0;
    std::fprintf(out_, "\r%s%*s", text.c_str(), int(pad), "");
    std::fflush(out_);
    shown_ = std::max(shown_, text.size());
}

void ProgressLine::clear()
{
    if (shown_ == 0)
        return;
    std::fprintf(out_, "\r%*s\r", int(shown_), "");
    std::fflush(out_);
    shown_ = 0;
}

} // namespace quill::cli
