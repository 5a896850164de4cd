// libjpeg error handling shared by the JPEG reader and writer.
//
// libjpeg reports a fatal error by calling error_exit, whose default prints to
// stderr and ends the process. ErrorManager replaces it: error_exit keeps the
// message number and text and longjmps back to the setjmp made by the caller;
// warnings are only counted, nothing is ever printed. A callback of ours that
// libjpeg calls (the writer's destination) fails the same way through
// jumpWithPending, parking its C++ exception to be rethrown once back in C++.
//
// Usage, with no C++ object that has a destructor living between the setjmp and
// the libjpeg calls (a longjmp would skip it):
//
//     jpeg::ErrorManager err;
//     cinfo.err = jpeg::attachErrorManager(err);
//     ...
//     bool ranToEnd(...) { if (setjmp(err.jump)) return false; jpeg_...; return true; }
//     if (!ranToEnd(...)) jpeg::throwJpegError(err);   // back in C++, throw
//
// The exception is the pending one if a callback parked one; for libjpeg's
// out-of-memory errors (an allocation failed, or its buffers would exceed
// max_memory_to_use) EOutOfResources "Out of system resources", as for every
// other allocation; else EJPEG "JPEG error #<libjpeg message number>". Either
// way libjpeg's own text of the message is the detail.
#pragma once

#include "pixel/Errors.h"

// jpeglib.h needs size_t and FILE declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include <exception>
#include <string>

namespace quill::jpeg {

struct ErrorManager {
    jpeg_error_mgr pub; // first member: libjpeg's pointer to it is a pointer to us
    std::jmp_buf jump;
    int code = 0;
    char text[JMSG_LENGTH_MAX] = {};
    std::exception_ptr pending; // a callback's exception, see jumpWithPending
};

namespace detail {
    inline void onErrorExit(j_common_ptr cinfo)
    {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        err->code = cinfo->err->msg_code;
        (*cinfo->err->format_message)(cinfo, err->text);
        std::longjmp(err->jump, 1);
    }

    inline void onOutputMessage(j_common_ptr) { }

    // Level -1 is a warning (corrupt data, premature end ...): counted as libjpeg
    // itself does, never shown. Higher levels are trace messages.
    inline void onEmitMessage(j_common_ptr cinfo, int level)
    {
        if (level < 0)
            ++cinfo->err->num_warnings;
    }
}

// Fills err with libjpeg's standard manager and our overrides; the result goes
// into cinfo.err before jpeg_create_(de)compress is called.
inline jpeg_error_mgr* attachErrorManager(ErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = detail::onErrorExit;
    err.pub.output_message = detail::onOutputMessage;
    err.pub.emit_message = detail::onEmitMessage;
    err.code = 0;
    err.text[0] = '\0';
    err.pending = nullptr;
    return &err.pub;
}

// For a callback of ours running inside a libjpeg call: parks e and leaves the
// libjpeg call as error_exit does. Call it outside any catch block, so that no
// exception is left in flight by the jump.
[[noreturn]] inline void jumpWithPending(j_common_ptr cinfo, std::exception_ptr e)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->pending = std::move(e);
    std::longjmp(err->jump, 1);
}

// Rethrows the parked exception, or throws the error err caught (see above).
[[noreturn]] inline void throwJpegError(const ErrorManager& err)
{
    if (err.pending)
        std::rethrow_exception(err.pending);
    if (err.code == JERR_OUT_OF_MEMORY || err.code == JERR_NO_BACKING_STORE)
        throw EOutOfResources(kOutOfSystemResources, std::string("libjpeg: ") + err.text);
    throw EJPEG("JPEG error #" + std::to_string(err.code), err.text);
}

} // namespace quill::jpeg
