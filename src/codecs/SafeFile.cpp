#include "SafeFile.h"

#include "pixel/Errors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <random>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace quill {

namespace {
    constexpr std::size_t kBufferBytes = std::size_t(1) << 20;
    // Room for ".", "." and the six-letter suffix within the usual 255-byte name limit.
    constexpr std::size_t kMaxTempStemBytes = 200;
    constexpr const char* kAccessAcl = "system.posix_acl_access";

    std::atomic<bool> namedOnly { false };

    // The write buffer of this thread's last writer, kept for its next one: a
    // batch worker writing one file after another reuses the same pages.
    thread_local std::vector<std::uint8_t> spareBuffer;

    std::string absolutePath(const std::string& path)
    {
        std::error_code ec;
        std::filesystem::path abs = std::filesystem::absolute(path, ec);
        return ec ? path : abs.string();
    }

    std::string systemText(int err) { return std::strerror(err); }

    // Past a file size limit the kernel sends SIGXFSZ, whose default action ends
    // the process without a word. Ignored, the write fails with EFBIG instead and
    // the save reports it. A handler the program installed is left alone.
    void ignoreFileSizeSignal()
    {
        struct sigaction current { };
        if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(SIGXFSZ, SIG_IGN);
    }

    // A name for a temporary file, or for linking the finished unnamed file into
    // the folder; creating or linking fails with EEXIST rather than replace
    // anything, and then another name is tried.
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
    ignoreFileSizeSignal();
    std::size_t slash = path_.rfind('/');
    folder_ = slash == std::string::npos ? std::string(".") : path_.substr(0, slash == 0 ? 1 : slash);
    std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (name.size() > kMaxTempStemBytes)
        name.resize(kMaxTempStemBytes);
    stem_ = (slash == std::string::npos ? std::string() : path_.substr(0, slash + 1)) + "." + name + ".";

    // 0666 lets the kernel apply the umask, or the folder's default ACL, as for
    // any newly created file.
    if (!namedOnly.load())
        fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        // The file system has no unnamed files (or the folder is unusable, which
        // the named attempt reports in the same words).
        int err = EEXIST;
        for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
            std::string candidate = stem_ + randomSuffix();
            fd_ = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd_ >= 0) {
                tempPath_ = candidate;
                break;
            }
            err = errno;
        }
        if (fd_ < 0)
            throwCreateError(err, "creating the temporary file");
    }
    // Room without zeroing: a small file touches only the pages it fills.
    buffer_.swap(spareBuffer);
    buffer_.clear();
    buffer_.reserve(kBufferBytes);
}

SafeFileWriter::~SafeFileWriter()
{
    discard();
    if (spareBuffer.capacity() == 0)
        spareBuffer.swap(buffer_);
}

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
    writeAll(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void SafeFileWriter::write(const void* data, std::size_t size)
{
    if (fd_ < 0)
        throw EWriteError("Cannot write file \"" + path_ + "\". " + systemText(EBADF));
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (buffer_.empty() && size >= kBufferBytes) {
        // Large blocks go straight to the file rather than through the buffer.
        writeAll(p, size);
        return;
    }
    while (size > 0) {
        const std::size_t n = std::min(size, kBufferBytes - buffer_.size());
        buffer_.insert(buffer_.end(), p, p + n);
        p += n;
        size -= n;
        if (buffer_.size() == kBufferBytes)
            flushBuffer();
    }
}

namespace {
    // Extended attributes a replaced file lends the new one: its access ACL, the
    // user's own attributes, trusted ones (root only) and security labels.
    // Not a file capability, nor an IMA or EVM hash or signature of the old
    // contents: they would grant rights to, or misjudge, the new contents.
    bool keptAttribute(std::string_view name)
    {
        if (name == kAccessAcl || name.starts_with("user.") || name.starts_with("trusted."))
            return true;
        return name.starts_with("security.") && name != "security.capability" && name != "security.ima"
            && name != "security.evm";
    }

    // One attribute of the file at path (not followed if a link), or nothing.
    std::optional<std::vector<char>> attributeOf(const std::string& path, const char* name)
    {
        for (int attempt = 0; attempt < 4; ++attempt) {
            ssize_t size = ::lgetxattr(path.c_str(), name, nullptr, 0);
            if (size < 0)
                return std::nullopt;
            std::vector<char> value(static_cast<std::size_t>(size));
            ssize_t got = ::lgetxattr(path.c_str(), name, value.data(), value.size());
            if (got >= 0) {
                value.resize(std::size_t(got));
                return value;
            }
            if (errno != ERANGE)
                return std::nullopt; // ERANGE: it grew meanwhile, ask again
        }
        return std::nullopt;
    }

    // The names of a file's attributes ("a\0b\0"), empty where it has none or the
    // file system keeps none.
    std::vector<char> attributeNames(const std::string& path)
    {
        for (int attempt = 0; attempt < 4; ++attempt) {
            ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
            if (size <= 0)
                return {};
            std::vector<char> names(static_cast<std::size_t>(size));
            ssize_t got = ::llistxattr(path.c_str(), names.data(), names.size());
            if (got >= 0) {
                names.resize(std::size_t(got));
                return names;
            }
            if (errno != ERANGE)
                return {};
        }
        return {};
    }

    // The permission bits an access ACL grants the owning group: its group entry
    // as far as the mask lets it (the mode's group bits show the mask instead).
    // The kernel's format: a 4-byte version 2, then 8-byte entries of tag,
    // permission bits and id, little-endian.
    std::optional<mode_t> groupBitsOfAcl(const std::vector<char>& acl)
    {
        constexpr unsigned kGroupObj = 0x04, kMask = 0x10;
        auto u16 = [&](std::size_t at) {
            return unsigned(std::uint8_t(acl[at])) | unsigned(std::uint8_t(acl[at + 1])) << 8;
        };
        if (acl.size() < 4 || (acl.size() - 4) % 8 != 0 || u16(0) != 2)
            return std::nullopt;
        std::optional<unsigned> group, mask;
        for (std::size_t at = 4; at < acl.size(); at += 8) {
            if (u16(at) == kGroupObj)
                group = u16(at + 2) & 7;
            else if (u16(at) == kMask)
                mask = u16(at + 2) & 7;
        }
        if (!group)
            return std::nullopt;
        return mode_t(*group & mask.value_or(7));
    }
}

// A file being replaced lends the new one its owner and group where this process
// may give them (root may; an owner may pick one of its own groups), its extended
// attributes (keptAttribute) where it may set them, then its permission bits:
// changing the owner can clear set-user-ID bits, so the mode comes last. Where
// the file has an access ACL the mode's group bits are the ACL's mask, and
// applying them to the kept ACL sets that same mask; where the ACL could not be
// kept, the group gets only what the ACL let it have, never the mask's wider
// bits. A file without an ACL leaves none on the new one, even where the
// folder's default ACL gave it one. An attribute that cannot be kept (a file
// system without them, a label this process may not set) is passed over.
void SafeFileWriter::keepAccessRules()
{
    struct stat old { };
    if (::lstat(path_.c_str(), &old) != 0 || !S_ISREG(old.st_mode))
        return; // nothing there, or a symlink or other thing that is replaced as it is
    struct stat fresh { };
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

    std::optional<std::vector<char>> acl;
    bool aclKept = false;
    const std::vector<char> names = attributeNames(path_);
    for (std::size_t at = 0; at < names.size();) {
        const std::string name(names.data() + at);
        at += name.size() + 1;
        if (!keptAttribute(name))
            continue;
        auto value = attributeOf(path_, name.c_str());
        if (!value)
            continue;
        const bool kept = ::fsetxattr(fd_, name.c_str(), value->data(), value->size(), 0) == 0;
        if (name == kAccessAcl) {
            acl = std::move(value);
            aclKept = kept;
        }
    }
    if (!acl)
        ::fremovexattr(fd_, kAccessAcl); // one the folder's default ACL gave

    mode_t mode = old.st_mode & 07777;
    if (acl && !aclKept) {
        const mode_t group = groupBitsOfAcl(*acl).value_or(0);
        mode = (mode & ~mode_t(070)) | mode_t(group << 3);
    }
    if (::fchmod(fd_, mode) != 0)
        throwWriteError(errno);
}

// Links the finished unnamed file into the folder: straight at the destination
// when no file has its name (nothing is replaced, nothing else is ever named),
// else under a hidden name beside it, for rename() to put over the old file.
// True when it is at the destination already.
bool SafeFileWriter::linkUnnamedFile()
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    auto linkTo = [&](const std::string& name) {
        int rc = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        if (rc != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
            rc = ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH); // no /proc: needs privilege
        return rc == 0 ? 0 : errno;
    };
    if (linkTo(path_) == 0)
        return true;
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        std::string candidate = stem_ + randomSuffix();
        err = linkTo(candidate);
        if (err == 0) {
            tempPath_ = candidate;
            return false;
        }
    }
    throwCreateError(err, "linking the temporary file");
}

void SafeFileWriter::commit()
{
    if (fd_ < 0)
        throw EWriteError("Cannot write file \"" + path_ + "\". " + systemText(EBADF));
    flushBuffer();
    keepAccessRules();
    if (::fsync(fd_) != 0)
        throwWriteError(errno);
    const bool placed = tempPath_.empty() && linkUnnamedFile();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        if (placed)
            ::unlink(path_.c_str()); // not trusted to hold what was written
        throwWriteError(err);
    }
    if (!placed) {
        if (::rename(tempPath_.c_str(), path_.c_str()) != 0)
            throwCreateError(errno, "renaming the temporary file");
        tempPath_.clear();
    }

    // The new name lives in the folder: sync it too, or a crash may bring the old
    // state back. File systems that cannot sync a folder say EINVAL.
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
