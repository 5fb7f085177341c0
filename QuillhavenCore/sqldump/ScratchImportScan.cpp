/*
 * Passes dump bytes through a ScratchImportFilter and hands what the filter yields to a
 * SqlClientCommandScanner, counting the bytes fed. Input is cut into pieces of at most kPieceBytes
 * before filtering. finish flushes the filter's held rest into the scanner and packs the findings,
 * dropped DEFINER count, own name, byte total and server into a ScannedDump.
 */
#include "sqldump/ScratchImportScan.h"

#include "platform/FdIo.h"

#include <stdexcept>

namespace qvrn {

namespace {

// The readers copy each piece they are fed: copies beyond the allocator's reuse (128 KiB)
// get fresh pages each time, which costs more than the reading.
constexpr std::size_t kPieceBytes = 65536;

}  // namespace

// own_ is declared before filter_, so it copies ownDatabase before the filter's move empties it.
ScratchImportScan::ScratchImportScan(std::string ownDatabase, std::optional<SqlServerVersion> server)
    : own_(ownDatabase),
      server_(server),
      filter_(std::move(ownDatabase), server),
      scanner_(SqlClientCommandScanner::Walks::shared, server) {}

void ScratchImportScan::feed(std::string_view bytes) {
    if (finished_) throw std::logic_error("ScratchImportScan: feed after finish");
    size_ += bytes.size();
    // Being a do-while, an empty feed still sends one empty piece through.
    do {
        const std::string_view piece = bytes.substr(0, kPieceBytes);
        scanner_.feed(filter_.feed(piece));
        bytes.remove_prefix(piece.size());
    } while (!bytes.empty());
}

ScannedDump ScratchImportScan::finish() {
    if (finished_) throw std::logic_error("ScratchImportScan: finish twice");
    finished_ = true;
    // The filter's held rest must reach the scanner before scanner_.finish, or its statements go
    // unscanned.
    scanner_.feed(filter_.finish());
    return ScannedDump(scanner_.finish(), filter_.droppedDefiners(), own_, size_, server_);
}

ScannedDump ScratchImportScan::scanFile(const std::filesystem::path& file, std::string ownDatabase,
                                        std::optional<SqlServerVersion> server) {
    ScratchImportScan scan(std::move(ownDatabase), server);
    readInPieces(file, kPieceBytes, [&scan](std::string_view piece) { scan.feed(piece); });
    return scan.finish();
}

}  // namespace qvrn
