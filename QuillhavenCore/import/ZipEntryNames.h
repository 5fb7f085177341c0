#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qvrn {

// The names of a zip file's entries as stored, at their full recorded lengths. Archive
// readers hand names out as C strings and so cut them at a NUL byte; these are not cut.
// Read from the end of central directory record (Zip64 aware), every central header, the
// local header it points at, and the Unicode path fields of both; nothing else is read.
class ZipEntryNames {
public:
    // Every name of every entry, in central directory order. Throws
    // ImportError::extractionFailed when the file holds no readable central directory.
    static std::vector<std::string> read(const std::filesystem::path& zip);
};

}  // namespace qvrn
