#include "AngleText.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace quill {

namespace {

    bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Checks the syntax and rewrites the number for from_chars: the sign goes
    // (from_chars takes no '+'), the locale's separator becomes '.'.
    bool normalize(const std::string& s, char sep, std::string& out, bool& negative)
    {
        std::size_t i = 0;
        negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            negative = s[i++] == '-';
        std::size_t mantissaDigits = 0;
        while (i < s.size() && isDigit(s[i])) {
            out += s[i++];
            ++mantissaDigits;
        }
        if (i < s.size() && s[i] == sep) {
            out += '.';
            ++i;
            while (i < s.size() && isDigit(s[i])) {
                out += s[i++];
                ++mantissaDigits;
            }
        }
        if (mantissaDigits == 0)
            return false;
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            out += 'e';
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-'))
                out += s[i++];
            std::size_t exponentDigits = 0;
            while (i < s.size() && isDigit(s[i])) {
                out += s[i++];
                ++exponentDigits;
            }
            if (exponentDigits == 0)
                return false;
        }
        return i == s.size();
    }

} // namespace

std::optional<long double> parseAngleText(const std::string& text, char decimalSeparator)
{
    // Trim as the dialog's text is trimmed: bytes up to the blank are dropped at both
    // ends (multi-byte UTF-8 sequences never contain such bytes).
    std::size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ')
        --end;
    if (begin == end)
        return std::nullopt;

    std::string number;
    bool negative = false;
    if (!normalize(text.substr(begin, end - begin), decimalSeparator, number, negative))
        return 0.0L;
    long double value = 0.0L;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Overflow does not convert; an underflow is as good as 0.
        return 0.0L;
    }
    if (ec != std::errc() || ptr != number.data() + number.size())
        return 0.0L;
    return negative ? -value : value;
}

std::optional<long double> acceptedAngle(const std::string& text, char decimalSeparator)
{
    std::optional<long double> angle = parseAngleText(text, decimalSeparator);
    if (!angle || *angle == 0 || std::fabs(*angle) > 360)
        return std::nullopt;
    return angle;
}

} // namespace quill
