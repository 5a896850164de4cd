// Byte sinks for the encoders, and the safe way of writing a file.
//
// Every encoder writes to a ByteSink, so the same code fills a memory buffer (tests,
// benchmarks) or a file. SafeFileWriter writes a file without ever leaving a
// partial one behind:
//
//   unnamed file in folder   O_TMPFILE: no name, so a killed save leaves nothing
//        | buffered writes, then flush
//        | the access rules of the file it replaces (below); fsync
//        | commit(): linkat straight to folder/name when no file has that name,
//        | else to folder/.name.XXXXXX and then
//        v rename()
//   folder/name              an existing file, or a symlink there, is replaced whole
//        | fsync of the folder, so the new name survives a crash
//
// Where the file system has no unnamed files, the temporary file is created as
// folder/.name.XXXXXX from the start (a killed save then leaves it), with mode
// 0666 as any new file, so the umask or the folder's default ACL apply. The
// destination is never opened for writing, so a symlink at the destination is
// replaced itself, never written through. Destroying a writer that was not
// committed removes the temporary file. A save killed in the instant between
// the link and the rename over an existing file (well under a millisecond)
// leaves the hidden folder/.name.XXXXXX beside the old file, complete: Linux
// has no call that links an unnamed file over an existing name in one step.
//
// What a file keeps when it is replaced (a new file gets what the folder gives
// any new file: the umask, or the folder's default ACL):
//   - its owner and group, where this process may give them (root may; an
//     owner may keep one of its own groups);
//   - its permission bits, set-user-ID and sticky bits included;
//   - its access ACL, its user.* attributes, its security labels (security.*,
//     e.g. SELinux or Smack) and, for root, trusted.* attributes, each where
//     the file system keeps them and this process may set them. Not a file
//     capability nor an IMA/EVM hash of the old contents.
// An attribute that cannot be kept does not fail the save. An ACL that cannot be
// kept never widens access: the owning group then gets what the ACL let it have
// (its entry within the mask), not the mask itself, and named users and groups
// lose the access the ACL gave them.
//
// A file size limit (RLIMIT_FSIZE) ends a process by SIGXFSZ when a write passes
// it; a writer ignores that signal unless the program handles it, so the write
// fails with EFBIG and the save reports it like any other write error.
//
// Failures:  EFCreateError "Cannot create file "<absolute path>". <system text>"
//            when the temporary file, its link or the final rename fails (missing
//            folder, no access, read-only file system, the destination is a
//            folder);
//            EWriteError "Cannot write file "<absolute path>". <system text>" when
//            writing, flushing or syncing fails (a full disk, a file size limit:
//            "File too large").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quill {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Appends size bytes; throws on failure.
    virtual void write(const void* data, std::size_t size) = 0;
};

// Collects everything in memory. reserve() before a large encode saves regrowth.
class VectorSink : public ByteSink {
public:
    void write(const void* data, std::size_t size) override;
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

class SafeFileWriter : public ByteSink {
public:
    // Creates the temporary file beside path. Throws EFCreateError.
    explicit SafeFileWriter(const std::string& path);
    ~SafeFileWriter() override;
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // Buffered; throws EWriteError.
    void write(const void* data, std::size_t size) override;
    // Flushes, syncs and renames the temporary file over the destination. Throws
    // EWriteError or EFCreateError; the temporary file is gone after a failure.
    void commit();

    // The destination as an absolute path (the name used in messages).
    const std::string& path() const { return path_; }
    // The temporary file's path while it has a name (for tests), else empty.
    const std::string& temporaryPath() const { return tempPath_; }

private:
    void flushBuffer();
    void writeAll(const std::uint8_t* data, std::size_t size);
    void keepAccessRules();
    bool linkUnnamedFile();
    void discard() noexcept;
    [[noreturn]] void throwWriteError(int err);
    [[noreturn]] void throwCreateError(int err, const char* step);

    std::string path_;
    std::string folder_;
    std::string stem_; // folder/.name. : the temporary names without their suffix
    std::string tempPath_;
    int fd_ = -1;
    std::vector<std::uint8_t> buffer_; // bytes not yet written (1 MB at most)
};

// For tests: make every SafeFileWriter use a named temporary file from the start,
// as on a file system without unnamed files (true), or prefer unnamed ones (false).
void useNamedTemporaryFilesOnly(bool namedOnly);

// Runs encode on a SafeFileWriter for path and commits it when encode returns; any
// exception from encode or the writer leaves the destination as it was.
void writeFileSafely(const std::string& path, const std::function<void(ByteSink&)>& encode);

} // namespace quill
