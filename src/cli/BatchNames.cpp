/*
 * Hands out batch file names, one per call, to worker threads. GivenNames takes them from a
 * vector; StreamedNames reads a file descriptor in 64 KiB chunks and cuts them at the separator,
 * carrying partial names across reads in pending_. splitFileNames makes the same cut on a whole
 * string. Each next() locks its own mutex, so any worker may call it.
 */
#include "BatchNames.h"

#include "CliArguments.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <poll.h>
#include <unistd.h>

namespace quill::cli {

// The stop predicate is unused because the names are already in memory. Each name is moved out
// once, leaving emptied strings behind next_.
std::optional<std::string> GivenNames::next(const std::function<bool()>&)
{
    std::lock_guard lock(mutex_);
    if (next_ >= names_.size())
        return std::nullopt;
    return std::move(names_[next_++]);
}

// Example with separator '\n': reading "a\n\nb" and then end of file returns "a" first. Next it
// skips the empty name and keeps "b" pending until a read of 0 bytes sets ended_, then returns
// "b", and then nullopt.
std::optional<std::string> StreamedNames::next(const std::function<bool()>& stop)
{
    std::lock_guard lock(mutex_);
    for (;;) {
        // A whole name in the buffer, or the end of the list.
        while (bufferStart_ < bufferEnd_) {
            const char* begin = buffer_.data() + bufferStart_;
            const char* end = buffer_.data() + bufferEnd_;
            const char* cut = static_cast<const char*>(std::memchr(begin, separator_, std::size_t(end - begin)));
            const char* stopAt = cut ? cut : end;
            pending_.append(begin, stopAt);
            bufferStart_ = std::size_t(stopAt - buffer_.data()) + (cut ? 1 : 0);
            // Checked after appending, so a name of exactly PATH_MAX bytes is still taken.
            if (pending_.size() > PATH_MAX) {
                // The list is no list of names: nothing more is taken from it.
                ended_ = true;
                bufferStart_ = bufferEnd_;
                pending_.clear();
                throw UsageError { "a file name read from stdin is longer than " + std::to_string(PATH_MAX)
                    + " bytes" };
            }
            // A separator with nothing before it is an empty name and is skipped.
            if (cut && !pending_.empty()) {
                std::string name;
                name.swap(pending_);
                return name;
            }
        }
        if (ended_) {
            if (pending_.empty())
                return std::nullopt;
            std::string name;
            name.swap(pending_);
            return name;
        }
        if (stop && stop())
            return std::nullopt;
        pollfd wait { fd_, POLLIN, 0 };
        // Waits at most 100 ms and then asks stop() again; timeouts and EINTR both loop back.
        const int ready = ::poll(&wait, 1, 100);
        if (ready < 0 && errno != EINTR)
            throw NameListError { std::strerror(errno) };
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            throw NameListError { std::strerror(errno) };
        }
        bufferStart_ = 0;
        bufferEnd_ = std::size_t(n);
        if (n == 0)
            ended_ = true;
    }
}

std::vector<std::string> splitFileNames(const std::string& text, bool nulSeparated)
{
    std::vector<std::string> names;
    const char separator = nulSeparated ? '\0' : '\n';
    std::size_t begin = 0;
    // The <= takes the text after the last separator too: "a\nb" yields "a" and "b", and begin
    // reaches size()+1 to end. Empty pieces, as in "a\n\nb\n", are dropped.
    while (begin <= text.size()) {
        std::size_t end = text.find(separator, begin);
        if (end == std::string::npos)
            end = text.size();
        if (end > begin)
            names.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return names;
}

} // namespace quill::cli
