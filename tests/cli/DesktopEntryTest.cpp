// The desktop entry offers the window for every format it opens, under the
// names the shared MIME database gives those files, so a file manager finds
// Quillmere for each of them.
#include "codecs/Picture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace quill::test {
namespace {

    std::set<std::string> entryMimeTypes()
    {
        std::ifstream in(QUILL_SOURCE_DIR "/dist/linux/org.example.quillmere.desktop");
        std::string line;
        std::set<std::string> types;
        while (std::getline(in, line)) {
            if (line.rfind("MimeType=", 0) != 0)
                continue;
            std::istringstream list(line.substr(9));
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
        }
    }

} // namespace
} // namespace quill::test
