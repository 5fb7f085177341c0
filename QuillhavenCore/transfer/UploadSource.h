#pragma once

#include "platform/UniqueFd.h"
#include "transfer/RootFolder.h"

#include <optional>
#include <string>

namespace qvrn {

// The log line of a file that an upload leaves out.
std::string skippedUploadLine(const std::string& relative);

// The file `relative` below `root`, open for reading, for an upload. The file may have
// changed since the manifest listed it: a link that now leads out of the root, or
// anything but a regular file, gives nullopt and must be skipped. Other failures (a file
// that is gone) throw std::system_error.
std::optional<UniqueFd> openUploadSource(const RootFolder& root, const std::string& relative);

}  // namespace qvrn
