#include "sqldump/ScratchImportScan.h"

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace qvrn {

namespace {

// The readers copy each piece they are fed: copies beyond the allocator's reuse (128 KiB)
// get fresh pages each time, which costs more than the reading.
constexpr std::size_t kPieceBytes = 65536;

}  // namespace

ScratchImportScan::ScratchImportScan(std::string ownDatabase) : own_(ownDatabase), filter_(std::move(ownDatabase)) {}

void ScratchImportScan::feed(std::string_view bytes) {
    if (finished_) throw std::logic_error("ScratchImportScan: feed after finish");
    size_ += bytes.size();
    do {
        const std::string_view piece = bytes.substr(0, kPieceBytes);
        scanner_.feed(filter_.feed(piece));
        bytes.remove_prefix(piece.size());
    } while (!bytes.empty());
}

ScannedDump ScratchImportScan::finish() {
    if (finished_) throw std::logic_error("ScratchImportScan: finish twice");
    finished_ = true;
    scanner_.feed(filter_.finish());
    return ScannedDump(scanner_.finish(), filter_.droppedDefiners(), own_, size_);
}

ScannedDump ScratchImportScan::scanFile(const std::filesystem::path& file, std::string ownDatabase) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), file.string());
    ScratchImportScan scan(std::move(ownDatabase));
    std::string piece(kPieceBytes, '\0');
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (in.bad()) throw std::system_error(errno, std::generic_category(), file.string());
        scan.feed(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())));
    }
    return scan.finish();
}

}  // namespace qvrn
