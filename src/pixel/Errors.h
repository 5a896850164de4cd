// Exceptions of the pixel core and the picture classes.
//
// Every failure is an exception whose what() is the text the user reads, in its
// final wording (the window adds only the closing full stop). A second, optional
// text carries developer detail for logs and tests. className() names the error
// class as the user-facing design names it ("EInvalidGraphic", "EConvertError" ...).
#pragma once

#include <stdexcept>
#include <string>

namespace quill {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message, std::string detail = {})
        : std::runtime_error(message)
        , message_(message)
        , detail_(std::move(detail))
    {
    }
    const char* what() const noexcept override { return message_.c_str(); }
    virtual const char* className() const noexcept { return "Exception"; }
    const std::string& detail() const noexcept { return detail_; }
    // Puts text before the user's text, keeping the class: a caller that knows
    // what the failure is about (the file an open read) names it.
    void PrependMessage(const std::string& text) { message_.insert(0, text); }

private:
    std::string message_;
    std::string detail_;
};

#define QUILL_DECLARE_EXCEPTION(Name, Base)                                                                            \
    class Name : public Base {                                                                                         \
    public:                                                                                                            \
        using Base::Base;                                                                                              \
        const char* className() const noexcept override { return #Name; }                                              \
    };

QUILL_DECLARE_EXCEPTION(EInvalidGraphic, Exception)
QUILL_DECLARE_EXCEPTION(EInvalidGraphicOperation, Exception)
QUILL_DECLARE_EXCEPTION(EOutOfResources, Exception)
QUILL_DECLARE_EXCEPTION(EInvalidOp, Exception)
QUILL_DECLARE_EXCEPTION(EConvertError, Exception)
QUILL_DECLARE_EXCEPTION(EFOpenError, Exception)
QUILL_DECLARE_EXCEPTION(EFCreateError, Exception)
QUILL_DECLARE_EXCEPTION(EJPEG, Exception)
QUILL_DECLARE_EXCEPTION(EPNGError, Exception)
QUILL_DECLARE_EXCEPTION(EGIFError, Exception)
QUILL_DECLARE_EXCEPTION(EWriteError, Exception)

#undef QUILL_DECLARE_EXCEPTION

// Message texts used in more than one place.
inline constexpr const char* kScanLineOutOfRange = "Scan line index out of range";
inline constexpr const char* kInvalidPixelFormat = "Invalid pixel format";
inline constexpr const char* kOutOfSystemResources = "Out of system resources";
inline constexpr const char* kInvalidFloatingPointOperation = "Invalid floating point operation";

} // namespace quill
