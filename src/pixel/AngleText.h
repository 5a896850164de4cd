// Text of the angle dialog to a number of degrees.
#pragma once

#include <optional>
#include <string>

namespace quill {

// Reads the text typed into the angle dialog.
//
// Leading and trailing blanks and control characters (every byte <= ' ') are
// trimmed first; an empty result gives std::nullopt ("no angle", the caller
// does nothing). Otherwise the text must be a decimal number written with
// `decimalSeparator`:
//
//     [+|-] digits [sep [digits]] [(E|e) [+|-] digits]     or   [+|-] sep digits [...]
//
// e.g. "90", "-360", "12.5" / "12,5", "1E2", "1.5e-1". Thousands separators,
// inner blanks, hexadecimal, "inf" and "nan" are not numbers. Text that does
// not convert, or whose value overflows the extended range, counts as 0.
// The value is returned in extended precision; deciding what to do with 0 or
// with a magnitude above 360 is the caller's business. Never throws.
std::optional<long double> parseAngleText(const std::string& text, char decimalSeparator);

// The angle the angle dialog turns the picture by for `text`, or std::nullopt
// when it turns nothing: an empty text, a text that is no number (it counts as
// 0, so "nan", "inf", "45°", "4,5" with '.' as the separator), 0 itself, and a
// magnitude above 360 (also one beyond the extended range, as "1e5000"). So
// the accepted angles are -360 to 360 inclusive without 0, fractions allowed.
std::optional<long double> acceptedAngle(const std::string& text, char decimalSeparator);

} // namespace quill
