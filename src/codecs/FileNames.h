// File-name helpers of the save command. Folders are separated by '/'.
#pragma once

#include <string>

namespace quill {

// The extension of the file's name: from its last dot to the end, dot included
// ("photo.tar.JPG" -> ".JPG", "a.b/photo" -> "", "photo." -> "."). A dot in a
// folder name does not count; empty when the file's name has no dot.
std::string extractFileExt(const std::string& path);

// Lowers the letters A to Z only; every other byte (UTF-8 included) stays.
std::string lowerCase(const std::string& text);

// Replaces the file name's extension (from its last dot) by extension, or appends
// extension when the name has none: ("photo.png", ".jpg") -> "photo.jpg",
// ("a.b/photo", ".jpg") -> "a.b/photo.jpg".
std::string changeFileExt(const std::string& path, const std::string& extension);

// The full path a file dialog would give for a name typed or dropped: made
// absolute against the working folder and normalised lexically; the name as it
// stands when that fails.
std::string dialogPath(const std::string& path);

} // namespace quill
