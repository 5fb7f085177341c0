#pragma once

#include "platform/FreeSpace.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace qvrn {

// Unpacks the parts of an export package (a zip archive) that an operation needs.
//
// The archive is read twice: first every entry is checked (a name that could leave the
// destination refuses the whole package; the declared sizes of the selected entries must
// fit into the free disk space), then the selected regular files and folders are written.
// Links, hard links, devices and FIFOs are never written; each is skipped with a log line.
// A file never grows past the size its entry declares.
class PackageExtractor {
public:
    // Which top-level entries to unpack; anything else in a package is ignored.
    struct Selection {
        bool manifest = true;  // "manifest.json"
        bool database = false;  // "database.sql.gz"
        bool wpContent = false;  // "wp-content/" and everything below it

        static Selection manifestOnly() { return {}; }
        static Selection databaseStep() { return {true, true, false}; }
        static Selection everything() { return {true, true, true}; }
    };

    // What a package holds of the parts an import brings in: its steps go by these, not by
    // what its manifest says it includes.
    struct Contents {
        bool database = false;  // a regular file "database.sql.gz" at its top
        bool wpContent = false;  // a folder "wp-content", or files and folders below it

        bool operator==(const Contents&) const = default;
    };

    using Log = std::function<void(const std::string&)>;

    // "manifest.json" is never written past this size: a real one is a few hundred bytes.
    static constexpr std::uint64_t kManifestMaxBytes = 1u << 20;

    // `log` receives the lines about skipped entries; `freeSpace` answers the bytes that
    // may be written below a folder.
    explicit PackageExtractor(Log log, FreeSpaceSource freeSpace = systemFreeSpaceSource());

    // Unpacks into `destination`, an existing folder. Throws ImportError::extractionFailed
    // with the reason; whatever was written before a failure is the caller's to remove.
    void extract(const std::filesystem::path& package, const std::filesystem::path& destination,
                 Selection selection) const;

    // What the package holds for the database and wp-content steps; nothing for a package
    // that cannot be read.
    static Contents contentsOf(const std::filesystem::path& package) noexcept;

private:
    Log log_;
    FreeSpaceSource freeSpace_;
};

}  // namespace qvrn
