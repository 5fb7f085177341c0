#pragma once

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace qvrn {

// Writes the bytes to a side file in the same folder, syncs it, and renames it over `path`.
// A symbolic link at `path` is written through: the file it points to is replaced the same
// way, and the link stays. A failure (thrown as std::system_error) leaves any previous file
// untouched.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644);

// Reads a whole file; throws std::system_error. `maxBytes` caps what is read
// (a larger file is an error, EFBIG).
std::string readFile(const std::filesystem::path& path, std::size_t maxBytes = 256u << 20);

}  // namespace qvrn
