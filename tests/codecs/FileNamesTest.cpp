/*
 * Checks the file-name helpers against fixed cases: extractFileExt takes the extension from the
 * last dot of the last path component, lowerCase folds only ASCII A to Z, and changeFileExt
 * replaces an existing extension or appends one.
 */
#include "codecs/FileNames.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

    TEST(FileNames, ExtensionIsFromTheLastDotOfTheFileNameOnly)
    {
        struct Case {
            const char* path;
            const char* extension;
        } cases[] = {
            { "photo.jpg", ".jpg" },
            { "photo.tar.JPG", ".JPG" },
            { "/home/me/photo", "" },
            { "/home/me.d/photo", "" }, // a dot in a folder does not count
            { "/home/me.d/photo.png", ".png" },
            { "photo.", "." },
            { ".hidden", ".hidden" },
            { "", "" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            EXPECT_EQ(extractFileExt(c.path), c.extension);
        }
    }

    TEST(FileNames, LowerCaseTouchesOnlyAtoZ)
    {
        EXPECT_EQ(lowerCase(".JPG"), ".jpg");
        // The characters just outside the letter ranges, '@' before A, '[' after Z, '`' before a
        // and '{' after z, must stay unchanged.
        EXPECT_EQ(lowerCase("AZaz@[`{09"), "azaz@[`{09");
        // Non-ASCII letters (UTF-8 "ÄÖ") stay as they are.
        EXPECT_EQ(lowerCase("\xC3\x84\xC3\x96.PNG"), "\xC3\x84\xC3\x96.png");
    }

    TEST(FileNames, ChangeExtensionReplacesOrAppends)
    {
        struct Case {
            const char* path;
            const char* extension;
            const char* result;
        } cases[] = {
            { "photo.png", ".jpg", "photo.jpg" },
            { "photo", ".jpg", "photo.jpg" },
            { "photo.jpeg", ".jpg", "photo.jpg" },
            { "a.b/photo", ".gif", "a.b/photo.gif" },
            { "a.b/c.d.png", ".bmp", "a.b/c.d.bmp" },
            { "photo.", ".jpg", "photo.jpg" },
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            EXPECT_EQ(changeFileExt(c.path, c.extension), c.result);
        }
    }

} // namespace
} // namespace quill
