#pragma once

#include "sqldump/SqlClientCommandScanner.h"
#include "sqldump/SqlServerVersion.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace qvrn {

class ScratchImportScan;

// What a ScratchImportScan found in the whole of a dump, and for which bytes: only a scan
// makes one, so findings never stand for bytes that were not read.
class ScannedDump {
public:
    // What the client would run itself, and the first statement naming another database
    // than `ownDatabase()`, as the filter passes the dump on.
    const SqlClientCommandScanner::Findings& findings() const { return findings_; }
    // The DEFINER clauses the filter leaves out.
    std::size_t droppedDefiners() const { return droppedDefiners_; }
    // The database taken as the site's own.
    const std::string& ownDatabase() const { return ownDatabase_; }
    // How many bytes were read.
    std::uint64_t size() const { return size_; }
    // The server it was read for, as far as its versioned comments go.
    const std::optional<SqlServerVersion>& server() const { return server_; }

private:
    friend class ScratchImportScan;
    ScannedDump(SqlClientCommandScanner::Findings findings, std::size_t droppedDefiners, std::string ownDatabase,
                std::uint64_t size, std::optional<SqlServerVersion> server)
        : findings_(std::move(findings)),
          droppedDefiners_(droppedDefiners),
          ownDatabase_(std::move(ownDatabase)),
          size_(size),
          server_(server) {}

    SqlClientCommandScanner::Findings findings_;
    std::size_t droppedDefiners_;
    std::string ownDatabase_;
    std::uint64_t size_;
    std::optional<SqlServerVersion> server_;
};

}  // namespace qvrn
