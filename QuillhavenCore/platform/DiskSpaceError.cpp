/*
 * Builds the text and fields of a DiskSpaceError. Two helpers map each Step to a phrase, message()
 * assembles the sentence for the size check, and require() compares a step's need with
 * roomForUnpacking of the free space. filledDuring() makes the error for a disk that filled
 * mid-write, without throwing it, and that error carries zero sizes.
 */
#include "platform/DiskSpaceError.h"

#include "platform/ByteCount.h"
#include "platform/FreeSpace.h"

#include <utility>

namespace qvrn {

namespace {

// The return after the switch covers a Step value outside the four named ones, which a cast can
// produce.
std::string stepText(DiskSpaceError::Step step) {
    switch (step) {
    case DiskSpaceError::Step::download: return "for the download";
    case DiskSpaceError::Step::decompressDatabase: return "to decompress the database";
    case DiskSpaceError::Step::rewriteDatabase: return "to rewrite the database";
    case DiskSpaceError::Step::saveDatabase: return "to save the local database before the import";
    }
    return "for this step";
}

std::string filledText(DiskSpaceError::Step step) {
    switch (step) {
    case DiskSpaceError::Step::download: return "the download could not be saved";
    case DiskSpaceError::Step::decompressDatabase: return "the database could not be decompressed";
    case DiskSpaceError::Step::rewriteDatabase: return "the database could not be rewritten";
    case DiskSpaceError::Step::saveDatabase: return "the local database could not be saved before the import";
    }
    return "the step could not finish";
}

std::string bytes(std::uint64_t count) { return formatByteCount(static_cast<std::int64_t>(count)); }

std::string message(DiskSpaceError::Step step, const std::filesystem::path& folder, std::uint64_t needed,
                    std::uint64_t room, bool neededIsLowerBound) {
    const std::string start = "Not enough free disk space in " + folder.string() + " " + stepText(step) + ": ";
    // Sizes of "Zero KB" would say nothing here.
    if (room == 0) return start + "the free space there is below the safety margin";
    // Example: with needed 2 GiB, room 1 GiB and the lower bound set, the text says it needs more
    // than the first size, and that the second can be used; both sizes read through
    // formatByteCount.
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

// Used only by filledDuring: the message is taken as is, and needed and room are 0 because the
// size was never known.
DiskSpaceError::DiskSpaceError(Step step, std::filesystem::path folder, const std::string& message)
    : std::runtime_error(message), step_(step), folder_(std::move(folder)), needed_(0), room_(0) {}

void DiskSpaceError::require(Step step, const std::filesystem::path& folder, std::uint64_t needed,
                             std::uint64_t freeBytes) {
    const std::uint64_t room = roomForUnpacking(freeBytes);
    // The room == 0 test makes a step that passes needed 0 still fail when nothing lies beyond the
    // margin; with needed 0 and any positive room it passes. Example: 100 MiB free leaves 36 MiB
    // of room, so needing 40 MiB throws.
    if (needed > room || room == 0) throw DiskSpaceError(step, folder, needed, room);
}

// Returns the error for the caller to throw.
DiskSpaceError DiskSpaceError::filledDuring(Step step, std::filesystem::path folder) {
    std::string message = "The disk holding " + folder.string() + " is full: " + filledText(step);
    return DiskSpaceError(step, std::move(folder), message);
}

}  // namespace qvrn
