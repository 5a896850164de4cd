#include "SafeFile.h"

#include "pixel/Errors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace quill {

namespace {
    constexpr std::size_t kBufferBytes = std::size_t(1) << 20;
    // Room for ".", "." and the random suffix within the usual 255-byte name limit.
    constexpr std::size_t kMaxTempStemBytes = 200;

    std::string absolutePath(const std::string& path)
    {
        std::error_code ec;
        std::filesystem::path abs = std::filesystem::absolute(path, ec);
        return ec ? path : abs.string();
    }

    std::string systemText(int err) { return std::strerror(err); }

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

void VectorSink::write(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
}

SafeFileWriter::SafeFileWriter(const std::string& path)
    : path_(absolutePath(path))
{
    std::size_t slash = path_.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path_.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (name.size() > kMaxTempStemBytes)
        name.resize(kMaxTempStemBytes);

    int err = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = folder + "." + name + "." + randomSuffix();
        // 0666 lets the kernel apply the umask, as for any newly created file.
        fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            tempPath_ = candidate;
            break;
        }
        err = errno;
        if (err != EEXIST)
            break;
    }
    if (fd_ < 0)
        throw EFCreateError("Cannot create file \"" + path_ + "\". " + systemText(err), "creating the temporary file");
    buffer_.resize(kBufferBytes);
}

SafeFileWriter::~SafeFileWriter() { discard(); }

void SafeFileWriter::discard() noexcept
{
    if (fd_ >= 0) {
        ::close(fd_);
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

void SafeFileWriter::commit()
{
    if (fd_ < 0)
        throw EWriteError("Cannot write file \"" + path_ + "\". " + systemText(EBADF));
    flushBuffer();
    // A file being replaced lends its permission bits to the new one; a symlink or
    // anything else at the destination is replaced as it is, never followed.
    struct stat old {};
    if (::lstat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        if (::fchmod(fd_, old.st_mode & 07777) != 0)
            throwWriteError(errno);
    if (::fsync(fd_) != 0)
        throwWriteError(errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        throwWriteError(errno);
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        int err = errno;
        discard();
        throw EFCreateError("Cannot create file \"" + path_ + "\". " + systemText(err), "renaming the temporary file");
    }
    tempPath_.clear();
}

void writeFileSafely(const std::string& path, const std::function<void(ByteSink&)>& encode)
{
    SafeFileWriter writer(path);
    encode(writer);
    writer.commit();
}

} // namespace quill
