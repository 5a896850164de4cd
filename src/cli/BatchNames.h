// The names of a batch's files: the FILE arguments, or a list read from a file
// descriptor (stdin for "-") as it comes, so that the first file starts while
// the list is still being written and memory stays flat however long it is.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quill::cli {

class FileNameSource {
public:
    virtual ~FileNameSource() = default;
    // The next name, or nullopt when the list has ended (or stop() became
    // true while waiting for it). Any thread; one at a time.
    // Throws UsageError for a name longer than PATH_MAX, and NameListError when
    // the list cannot be read.
    virtual std::optional<std::string> next(const std::function<bool()>& stop) = 0;
};

struct NameListError {
    std::string reason;
};

// The names given.
class GivenNames : public FileNameSource {
public:
    explicit GivenNames(std::vector<std::string> names)
        : names_(std::move(names))
    {
    }
    std::optional<std::string> next(const std::function<bool()>& stop) override;

private:
    std::mutex mutex_;
    std::vector<std::string> names_;
    std::size_t next_ = 0;
};

// Names read from fd, one a line (a last line without its newline too) or
// separated by NUL bytes; empty names are left out. Reading waits at most
// 100 ms at a time, so that stop() is heard while the writer is silent.
class StreamedNames : public FileNameSource {
public:
    StreamedNames(int fd, bool nulSeparated)
        : fd_(fd)
        , separator_(nulSeparated ? '\0' : '\n')
    {
    }
    std::optional<std::string> next(const std::function<bool()>& stop) override;

private:
    std::mutex mutex_;
    const int fd_;
    const char separator_;
    std::string pending_; // bytes read after the last separator, at most PATH_MAX
    std::vector<char> buffer_ = std::vector<char>(65536);
    std::size_t bufferStart_ = 0, bufferEnd_ = 0;
    bool ended_ = false;
};

// File names one a line or separated by NUL bytes; empty names are left out.
std::vector<std::string> splitFileNames(const std::string& text, bool nulSeparated);

} // namespace quill::cli
