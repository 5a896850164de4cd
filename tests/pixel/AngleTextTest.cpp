/*
 * Checks the reading of typed rotation angles: parseAngleText trims the text and reads it as a
 * decimal number with the given separator, and acceptedAngle further limits the result to what the
 * turn dialog can use. As the cases require, parseAngleText gives no value only when nothing is
 * left after trimming, and 0 for any other text that does not read fully as a number.
 */
#include "pixel/AngleText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace quill;

// Every case has a value: text with the wrong separator, a unit, a hex prefix, "inf", "nan" or an
// exponent too large for a long double reads as 0, not as no value.
TEST(AngleTextTest, ReadsDecimalNumbersInTheLocalesFormat)
{
    struct Case {
        std::string text;
        char separator;
        long double expected;
    };
    const Case cases[] = {
        { "90", '.', 90 }, { " 90 ", '.', 90 }, { "\t-360\n", '.', -360 }, { "12.5", '.', 12.5L },
        { "12,5", ',', 12.5L }, { "12,5", '.', 0 }, // the other separator does not convert
        { "12.5", ',', 0 }, { "1E2", '.', 100 }, { "1.5e-1", '.', 0.15L }, { "2,5E+1", ',', 25 }, { "+45", '.', 45 },
        { "-0", '.', 0 }, { ".5", '.', 0.5L }, { "7.", '.', 7 }, { "360.0001", '.', 360.0001L }, { "abc", '.', 0 },
        { "1,000", '.', 0 }, // no thousands separators
        { "1 000", '.', 0 }, { "45deg", '.', 0 }, { "1E", '.', 0 }, { "E2", '.', 0 }, { "--5", '.', 0 },
        { ".", '.', 0 }, { "0x10", '.', 0 }, { "inf", '.', 0 }, { "nan", '.', 0 },
        { "1E5000", '.', 0 }, // beyond the extended range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\" with '" + c.separator + "'");
        const std::optional<long double> value = parseAngleText(c.text, c.separator);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, c.expected);
    }
}

// Control characters such as 0x01 and 0x1F are trimmed like spaces, so this text is empty too.
TEST(AngleTextTest, EmptyAfterTrimmingIsNoAngle)
{
    for (const char* text : { "", " ", "\t\r\n", "\x01 \x1f" })
        EXPECT_FALSE(parseAngleText(text, '.').has_value()) << "\"" << text << "\"";
}

// An angle is kept only when it is not zero and lies between -360 and 360, both ends included;
// 1e309 fits in a long double but lies outside that range.
TEST(AngleTextTest, OnlyAnglesTheDialogTurnsByAreAccepted)
{
    struct Case {
        std::string text;
        char separator;
        std::optional<long double> expected;
    };
    const Case cases[] = {
        { "90", '.', 90 },
        { " -360 ", '.', -360 },
        { "360", '.', 360 },
        { "12,5", ',', 12.5L },
        { "1e-300", '.', 1e-300L }, // tiny, but no 0
        { "0", '.', std::nullopt },
        { "-0.0", '.', std::nullopt },
        { "360.0001", '.', std::nullopt },
        { "-361", '.', std::nullopt },
        { "1e309", '.', std::nullopt }, // a long double, far beyond 360
        { "1E5000", '.', std::nullopt },
        { "nan", '.', std::nullopt },
        { "inf", '.', std::nullopt },
        { "4,5", '.', std::nullopt },
        { "45\xC2\xB0", '.', std::nullopt }, // "45°"
        { "", '.', std::nullopt },
        { "  ", '.', std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\" with '" + c.separator + "'");
        // Comparing the optionals checks both cases: no value where nullopt is expected, and the
        // exact number otherwise.
        EXPECT_EQ(acceptedAngle(c.text, c.separator), c.expected);
    }
}
