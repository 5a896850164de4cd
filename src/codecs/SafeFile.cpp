#include "SafeFile.h"

#include "pixel/Errors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace quill {

namespace {
    constexpr std::size_t kBufferBytes = std::size_t(1) << 20;
    // Room for ".", "." and the six-letter suffix within the usual 255-byte name limit.
    constexpr std::size_t kMaxTempStemBytes = 200;

    std::atomic<bool> namedOnly { false };

    std::string absolutePath(const std::string& path)
    {
        std::error_code ec;
        std::filesystem::path abs = std::filesystem::absolute(path, ec);
        return ec ? path : abs.string();
    }

    std::string systemText(int err) { return std::strerror(err); }

    // The process's umask, for a named temporary file that mkostemp made 0600.
    // Linux shows it in /proc/self/status; reading it there leaves it alone for
    // other threads, which setting and restoring it would not.
    mode_t currentUmask()
    {
        if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            unsigned mask = 0;
            bool found = false;
            while (!found && std::fgets(line, sizeof line, f))
                found = std::sscanf(line, "Umask: %o", &mask) == 1;
            std::fclose(f);
            if (found)
                return mode_t(mask);
        }
        mode_t mask = ::umask(022);
        ::umask(mask);
        return mask;
    }

    // A name for linking the finished unnamed file into the folder; linkat fails
    // with EEXIST rather than replace anything, and then another name is tried.
    std::string randomSuffix()
    {
        static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device device;
        std::uniform_int_distribution<int> pick(0, int(sizeof kChars) - 2);
        std::string s(6, 'X');
        for (char& c : s)
            c = kChars[pick(device)];
        return s;
    }
}

void useNamedTemporaryFilesOnly(bool namedOnlyForTests) { namedOnly.store(namedOnlyForTests); }

void VectorSink::write(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
}

SafeFileWriter::SafeFileWriter(const std::string& path)
    : path_(absolutePath(path))
{
    std::size_t slash = path_.rfind('/');
    folder_ = slash == std::string::npos ? std::string(".") : path_.substr(0, slash == 0 ? 1 : slash);
    std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (name.size() > kMaxTempStemBytes)
        name.resize(kMaxTempStemBytes);
    stem_ = (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) + "." + name + ".";

    // 0666 lets the kernel apply the umask, as for any newly created file.
    if (!namedOnly.load())
        fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        // The file system has no unnamed files (or the folder is unusable, which
        // the named attempt reports in the same words).
        std::string tempName = stem_ + "XXXXXX";
        fd_ = ::mkostemp(tempName.data(), O_CLOEXEC);
        if (fd_ < 0)
            throwCreateError(errno, "creating the temporary file");
        tempPath_ = tempName;
        if (::fchmod(fd_, 0666 & ~currentUmask()) != 0)
            throwCreateError(errno, "creating the temporary file");
    }
    buffer_.resize(kBufferBytes);
}

SafeFileWriter::~SafeFileWriter() { discard(); }

void SafeFileWriter::discard() noexcept
{
    if (fd_ >= 0) {
        ::close(fd_); // an unnamed file ends here
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

void SafeFileWriter::throwWriteError(int err)
{
    discard();
    throw EWriteError("Cannot write file \"" + path_ + "\". " + systemText(err));
}

void SafeFileWriter::throwCreateError(int err, const char* step)
{
    discard();
    throw EFCreateError("Cannot create file \"" + path_ + "\". " + systemText(err), step);
}

void SafeFileWriter::writeAll(const std::uint8_t* p, std::size_t left)
{
    while (left > 0) {
        ssize_t n = ::write(fd_, p, std::min<std::size_t>(left, std::size_t(1) << 30));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwWriteError(errno);
        }
        p += n;
        left -= std::size_t(n);
    }
}

void SafeFileWriter::flushBuffer()
{
    std::size_t bytes = used_;
    used_ = 0;
    writeAll(buffer_.data(), bytes);
}

void SafeFileWriter::write(const void* data, std::size_t size)
{
    if (fd_ < 0)
        throw EWriteError("Cannot write file \"" + path_ + "\". " + systemText(EBADF));
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (used_ == 0 && size >= buffer_.size()) {
        // Large blocks go straight to the file rather than through the buffer.
        writeAll(p, size);
        return;
    }
    while (size > 0) {
        std::size_t n = std::min(size, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, p, n);
        used_ += n;
        p += n;
        size -= n;
        if (used_ == buffer_.size())
            flushBuffer();
    }
}

// A file being replaced lends the new one its owner and group where this process
// may give them (root may; an owner may pick one of its own groups), then its
// permission bits: changing the owner can clear set-user-ID bits, so mode comes last.
void SafeFileWriter::keepOwnerAndMode()
{
    struct stat old {};
    if (::lstat(path_.c_str(), &old) != 0 || !S_ISREG(old.st_mode))
        return; // nothing there, or a symlink or other thing that is replaced as it is
    struct stat fresh {};
    if (::fstat(fd_, &fresh) != 0)
        throwWriteError(errno);
    if (fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) {
        int rc = ::fchown(fd_, old.st_uid, old.st_gid);
        if (rc != 0 && errno == EPERM && fresh.st_gid != old.st_gid)
            rc = ::fchown(fd_, uid_t(-1), old.st_gid);
        // Not permitted (or an owner this file system cannot hold): the new file
        // stays ours, as any file we create.
        if (rc != 0 && errno != EPERM && errno != EINVAL)
            throwWriteError(errno);
    }
    if (::fchmod(fd_, old.st_mode & 07777) != 0)
        throwWriteError(errno);
}

// Gives the finished unnamed file a hidden name beside the destination.
void SafeFileWriter::linkUnnamedFile()
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        std::string candidate = stem_ + randomSuffix();
        int rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW);
        if (rc != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
            rc = ::linkat(fd_, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH); // no /proc: needs privilege
        if (rc == 0) {
            tempPath_ = candidate;
            return;
        }
        err = errno;
    }
    throwCreateError(err, "linking the temporary file");
}

void SafeFileWriter::commit()
{
    if (fd_ < 0)
        throw EWriteError("Cannot write file \"" + path_ + "\". " + systemText(EBADF));
    flushBuffer();
    keepOwnerAndMode();
    if (::fsync(fd_) != 0)
        throwWriteError(errno);
    if (tempPath_.empty())
        linkUnnamedFile();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        throwWriteError(errno);
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0)
        throwCreateError(errno, "renaming the temporary file");
    tempPath_.clear();

    // The rename lives in the folder: sync it too, or a crash may bring the old
    // file back. File systems that cannot sync a folder say EINVAL.
    int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    int err = ::fsync(folder) == 0 ? 0 : errno;
    ::close(folder);
    if (err != 0 && err != EINVAL && err != EROFS)
        throw EWriteError("Cannot write file \"" + path_ + "\". " + systemText(err), "syncing the folder");
}

void writeFileSafely(const std::string& path, const std::function<void(ByteSink&)>& encode)
{
    SafeFileWriter writer(path);
    encode(writer);
    writer.commit();
}

} // namespace quill
