#pragma once

#include "sync/ManifestResponse.h"

#include <filesystem>

namespace qvrn {

// Reads a manifest answer from a file as a stream of parse events: each entry of "files"
// is held as a JSON value only while it is checked, so memory follows the list of
// records, not a document tree of the whole answer (a million files took a gigabyte).
// The rules are ManifestResponse::fromJson's; every fault of the answer throws
// JsonDecodeError, a file that cannot be opened std::system_error.
class ManifestStreamReader {
public:
    static ManifestResponse read(const std::filesystem::path& file);
};

}  // namespace qvrn
