// The shared conformance corpus and small file helpers for the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace quill::test {

// The corpus folder: QUILL_FIXTURES when set, else the one beside the repository
// (../shared/fixtures). Sweeps skip with a message when the folder they need is
// missing.
inline std::filesystem::path fixturesRoot()
{
    const char* env = std::getenv("QUILL_FIXTURES");
    return env && *env ? std::filesystem::path(env) : std::filesystem::path(QUILL_DEFAULT_FIXTURES);
}

// One format's folder of the corpus ("bmp", "ico"), when it is there.
inline std::optional<std::filesystem::path> fixtureFolder(const char* format)
{
    std::filesystem::path folder = fixturesRoot() / format;
    if (std::filesystem::is_directory(folder))
        return folder;
    return std::nullopt;
}

// A whole file's bytes (empty when it cannot be read).
inline std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a folder, sorted: what a save may leave behind.
inline std::vector<std::string> folderListing(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace quill::test
