// Writes the desktop entry from its template at build time, so that the formats
// it offers are the format tables' own:
//   quill_desktop_entry TEMPLATE OUTPUT
// @MIME_TYPES@ becomes the open registry's MIME types ("image/bmp;...;") and
// @SAVE_FORMATS@ the formats written ("JPEG, GIF, PNG or BMP"). The output is
// rewritten only when it changes.
#include "codecs/Picture.h"
#include "codecs/SaveFormats.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

std::string readAll(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void replaceAll(std::string& text, const std::string& placeholder, const std::string& value)
{
    for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;)
        text.replace(at, placeholder.size(), value);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: quill_desktop_entry TEMPLATE OUTPUT\n");
        return 2;
    }
    std::string entry = readAll(argv[1]);
    if (entry.empty()) {
        std::fprintf(stderr, "quill_desktop_entry: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string saveNames;
    const auto formats = quill::saveFormats();
    for (std::size_t i = 0; i < formats.size(); ++i)
        saveNames += (i == 0 ? "" : i + 1 == formats.size() ? " or " : ", ") + std::string(formats[i].name);
    replaceAll(entry, "@MIME_TYPES@", quill::registryMimeTypes());
    replaceAll(entry, "@SAVE_FORMATS@", saveNames);
    if (readAll(argv[2]) == entry)
        return 0;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << entry;
    out.close();
    if (!out) {
        std::fprintf(stderr, "quill_desktop_entry: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
