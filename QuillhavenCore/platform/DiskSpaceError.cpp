#include "platform/DiskSpaceError.h"

#include "platform/ByteCount.h"

#include <utility>

namespace qvrn {

namespace {

std::string stepText(DiskSpaceError::Step step) {
    switch (step) {
    case DiskSpaceError::Step::download: return "for the download";
    case DiskSpaceError::Step::decompressDatabase: return "to decompress the database";
    case DiskSpaceError::Step::rewriteDatabase: return "to rewrite the database";
    }
    return "for this step";
}

std::string bytes(std::uint64_t count) { return formatByteCount(static_cast<std::int64_t>(count)); }

std::string message(DiskSpaceError::Step step, const std::filesystem::path& folder, std::uint64_t needed,
                    std::uint64_t room, bool neededIsLowerBound) {
    const std::string start = "Not enough free disk space in " + folder.string() + " " + stepText(step) + ": ";
    // Sizes of "Zero KB" would say nothing here.
    if (room == 0) return start + "the free space there is below the safety margin";
    return start + "it needs " + (neededIsLowerBound ? "more than " : "") + bytes(needed) + ", and " + bytes(room) +
           " can be used there (the free space less a safety margin)";
}

}  // namespace

DiskSpaceError::DiskSpaceError(Step step, std::filesystem::path folder, std::uint64_t needed, std::uint64_t room,
                               bool neededIsLowerBound)
    : std::runtime_error(message(step, folder, needed, room, neededIsLowerBound)),
      step_(step),
      folder_(std::move(folder)),
      needed_(needed),
      room_(room) {}

}  // namespace qvrn
