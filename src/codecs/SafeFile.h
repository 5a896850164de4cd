// Byte sinks for the encoders, and the safe way of writing a file.
//
// Every encoder writes to a ByteSink, so the same code fills a memory buffer (tests,
// benchmarks) or a file. SafeFileWriter writes a file without ever leaving a
// partial one behind, nor anything else when the process is killed mid-save:
//
//   unnamed file in folder   O_TMPFILE: no name, so a killed save leaves nothing
//        | buffered writes, then flush
//        | owner and group of the file it replaces where permitted, and its
//        | permission bits (else 0666 & ~umask); fsync
//        | linkat to folder/.name.XXXXXX, only when commit() is called
//        v rename()
//   folder/name              an existing file, or a symlink there, is replaced whole
//        | fsync of the folder, so the rename survives a crash
//
// Where the file system has no unnamed files, the temporary file is made by
// mkostemp as folder/.name.XXXXXX from the start (a killed save then leaves it).
// The destination is never opened for writing, so a symlink at the destination is
// replaced itself, never written through. Destroying a writer that was not
// committed removes the temporary file.
//
// Failures:  EFCreateError "Cannot create file "<absolute path>". <system text>"
//            when the temporary file, its link or the final rename fails (missing
//            folder, no access, read-only file system, the destination is a
//            folder);
//            EWriteError "Cannot write file "<absolute path>". <system text>" when
//            writing, flushing or syncing fails (a full disk, a file size limit).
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
    void keepOwnerAndMode();
    void linkUnnamedFile();
    void discard() noexcept;
    [[noreturn]] void throwWriteError(int err);
    [[noreturn]] void throwCreateError(int err, const char* step);

    std::string path_;
    std::string folder_;
    std::string stem_; // folder/.name. : the temporary names without their suffix
    std::string tempPath_;
    int fd_ = -1;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
};

// For tests: make every SafeFileWriter use a named temporary file from the start,
// as on a file system without unnamed files (true), or prefer unnamed ones (false).
void useNamedTemporaryFilesOnly(bool namedOnly);

// Runs encode on a SafeFileWriter for path and commits it when encode returns; any
// exception from encode or the writer leaves the destination as it was.
void writeFileSafely(const std::string& path, const std::function<void(ByteSink&)>& encode);

} // namespace quill
