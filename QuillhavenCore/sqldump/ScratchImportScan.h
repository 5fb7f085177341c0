#pragma once

#include "sqldump/ScannedDump.h"
#include "sqldump/ScratchImportFilter.h"
#include "sqldump/SqlClientCommandScanner.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qvrn {

// Reads a dump as a scratch import's client will be fed it: through a ScratchImportFilter
// for the site's own database, into a SqlClientCommandScanner. Fed the bytes of a file as
// they are written, in order, it saves reading the file again before the import.
class ScratchImportScan {
public:
    explicit ScratchImportScan(std::string ownDatabase, std::optional<SqlServerVersion> server = std::nullopt);
    ScratchImportScan(const ScratchImportScan&) = delete;
    ScratchImportScan& operator=(const ScratchImportScan&) = delete;

    // The next bytes; pieces may split anywhere.
    void feed(std::string_view bytes);
    // What the bytes fed hold, once all are in.
    ScannedDump finish();

    // The whole file, read once. Throws std::system_error when it cannot be read.
    static ScannedDump scanFile(const std::filesystem::path& file, std::string ownDatabase,
                                std::optional<SqlServerVersion> server = std::nullopt);

private:
    std::string own_;
    std::optional<SqlServerVersion> server_;
    ScratchImportFilter filter_;
    SqlClientCommandScanner scanner_;
    std::uint64_t size_ = 0;
    bool finished_ = false;
};

}  // namespace qvrn
