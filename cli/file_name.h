#pragma once

// File names as the command line keeps them: the bytes given on POSIX, and
// on Windows, where arguments arrive as UTF-16, the same text in UTF-8.
// Either way a name goes to the file system through the path type's own
// encoding and comes back from it unchanged; a std::string must never be
// turned into a path by the implicit conversion, which on Windows reads it
// in the ANSI code page and loses every Thai letter.

#include <filesystem>
#include <string>

namespace zererod::cli {

std::filesystem::path PathOf(const std::string& name);
std::string NameOf(const std::filesystem::path& path);

// A name within one folder as the file system tells names apart: as it is
// on POSIX; on Windows, where a folder ignores case, in capitals, so that
// "Page.htm" and "PAGE.htm" are seen to be one file before either exists.
std::string FolderKeyOf(const std::filesystem::path& name);

} // namespace zererod::cli
