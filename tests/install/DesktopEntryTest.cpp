// The desktop entry, made at build time from the format tables, offers the
// window for every format it opens, under the names the shared MIME database
// gives those files, so a file manager finds Quillmere for each of them.
#include "codecs/Picture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace quill::test {
namespace {

    // The value of the generated entry's line that starts with key.
    std::string entryLine(const std::string& key)
    {
        std::ifstream in(QUILL_BINARY_DIR "/dist/linux/org.example.quillmere.desktop");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(key, 0) == 0)
                return line.substr(key.size());
        return {};
    }

    std::set<std::string> entryMimeTypes()
    {
        std::string line = entryLine("MimeType=");
        std::set<std::string> types;
        {
            std::istringstream list(line);
            std::string type;
            while (std::getline(list, type, ';'))
                if (!type.empty())
                    types.insert(type);
        }
        return types;
    }

    // "*.ext" globs of the shared MIME database (globs2: weight:type:glob), by
    // extension; the first, heaviest, line for an extension wins.
    std::map<std::string, std::string> databaseTypesByExtension()
    {
        std::ifstream in("/usr/share/mime/globs2");
        std::map<std::string, std::string> types;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::size_t first = line.find(':');
            std::size_t second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos)
                continue;
            std::string glob = line.substr(second + 1);
            glob = glob.substr(0, glob.find(':'));
            if (glob.rfind("*.", 0) == 0)
                types.emplace(glob.substr(2), line.substr(first + 1, second - first - 1));
        }
        return types;
    }

    TEST(DesktopEntryTest, ListsTheTablesFormats)
    {
        EXPECT_EQ(entryLine("MimeType="),
            "image/wmf;image/x-wmf;image/emf;image/x-emf;image/vnd.microsoft.icon;image/bmp;image/jpeg;image/png;"
            "image/gif;image/heif;image/heic;image/avif;image/webp;");
        EXPECT_EQ(entryLine("MimeType="), registryMimeTypes());
        EXPECT_EQ(
            entryLine("Comment="), "Resize, cut and turn a picture and save it as JPEG, GIF, PNG, BMP, WebP or AVIF");
    }

    TEST(DesktopEntryTest, ListsTheDatabaseTypeOfEveryOpenedFormatAndKeepsTheMetafileAliases)
    {
        std::set<std::string> listed = entryMimeTypes();
        ASSERT_FALSE(listed.empty()) << "no MimeType line in the desktop entry";
        // Desktops that know the metafiles only by their older names still find them.
        EXPECT_TRUE(listed.count("image/x-wmf"));
        EXPECT_TRUE(listed.count("image/x-emf"));

        std::map<std::string, std::string> database = databaseTypesByExtension();
        if (database.empty())
            GTEST_SKIP() << "no shared MIME database (Debian: shared-mime-info)";
        for (const FormatEntry& format : formatRegistry()) {
            auto found = database.find(format.extension);
            ASSERT_NE(found, database.end()) << "." << format.extension << " is not in the MIME database";
            EXPECT_TRUE(listed.count(found->second)) << found->second << " (." << format.extension << ") not listed";
            // The registry names the database's type first.
            EXPECT_EQ(format.mimeTypes.substr(0, format.mimeTypes.find(';')), found->second) << format.extension;
        }
    }

} // namespace
} // namespace quill::test
