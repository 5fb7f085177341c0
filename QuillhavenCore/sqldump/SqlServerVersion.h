#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qvrn {

// The database server a dump is run on, as far as it decides which versioned comments run.
// Both servers run the text of "/*!NNNNN ... */" from version NNNNN on, but MariaDB skips the
// five-digit numbers of MySQL 5.7 and later and takes six digits of its own; only MariaDB
// knows "/*M!NNNNNN ... */", which MySQL takes for a comment.
struct SqlServerVersion {
    bool mariaDb = false;
    std::uint32_t number = 0;  // 80036 for 8.0.36, 101106 for 10.11.6

    // What the server's VERSION() answers ("8.0.36", "10.11.6-MariaDB-1:10.11.6+maria~ubu2204");
    // nothing when it reads as neither.
    static std::optional<SqlServerVersion> fromVersionText(std::string_view text);

    // Whether `server` runs the text of the versioned comment whose opening ("/*!", "/*M!" and
    // the digits after it) is `opening`; nothing where that is not known. An unknown server is
    // taken to run only what every server a site may meet runs.
    static std::optional<bool> runs(std::string_view opening, const std::optional<SqlServerVersion>& server);

    bool operator==(const SqlServerVersion&) const = default;
};

}  // namespace qvrn
