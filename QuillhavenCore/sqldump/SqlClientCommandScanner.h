#pragma once

#include "sqldump/ClientCommandFinding.h"
#include "sqldump/ClientCommandWalk.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// Finds what the mysql client would carry out itself instead of sending it to the
// server: `\!` runs a shell, `\.` reads a file, `\T` writes one, `\P` and `\e` run
// programs, and the same as named commands ("system ls") at the start of a statement.
// A dump that holds one must never reach the client. The client runs imports with its
// own commands switched off; this is the second line.
//
// It reads the input as the client does: line by line, each statement up to the current
// delimiter (at most 15 characters, set by DELIMITER or \d, quoted or not), `\g` and `\c`
// ending one, comments dropped except the versioned `/*!...*/` ones, backslashes taken
// literally inside backticks. Where strings end depends on the session's SQL mode, which
// the dump itself may switch; the input is read under each mode and a command found
// under any of them counts. A named command at a statement's start that is not a line's
// start counts in a reading only while the mode the dump set (SqlModeTracker) is that
// reading's: read under the other mode, escaped quotes in the data would show such starts.
//
// On the same walk it finds the first statement that reaches past the database the client
// starts in (see otherDatabaseReference), or the client's own `use`, `connect`, `\u` or
// `\r`: a dump imported into a scratch database must stay there. It counts under the same
// rule as a named command at a statement's start. A reading ends at the first client
// command, which refuses the input anyway.
//
// The readings go in one walk through the input (ClientCommandWalk) as long as they read
// it alike, and part only where they differ, mostly for the rest of a statement.
class SqlClientCommandScanner {
public:
    using Finding = ClientCommandFinding;

    // `apart` keeps every reading in a walk of its own, for tests that set the shared walk
    // beside the readings each alone.
    enum class Walks : std::uint8_t { shared, apart };

    // `server`: the server the client feeds, for the versioned comments that may set the mode.
    explicit SqlClientCommandScanner(Walks walks = Walks::shared,
                                     std::optional<SqlServerVersion> server = std::nullopt);
    ~SqlClientCommandScanner();
    SqlClientCommandScanner(const SqlClientCommandScanner&) = delete;
    SqlClientCommandScanner& operator=(const SqlClientCommandScanner&) = delete;

    // Reads the next piece of the input; pieces may split anywhere.
    void feed(std::string_view bytes);

    // What one walk over a whole input finds.
    struct Findings {
        // The first command (including in a last line without a line feed).
        std::optional<Finding> clientCommand;
        // The first statement naming another database, as its words read, e.g.
        // "USE wordpress" or "INSERT INTO `wordpress`.`wp_posts`".
        std::optional<Finding> otherDatabase;
    };
    Findings finish();

    // The whole file, read once. Throws std::system_error when it cannot be read.
    static Findings scanFile(const std::filesystem::path& file);

private:
    // Lets every walk step on `text` (input bytes from `start`) up to `limit`.
    void walk(std::string_view text, std::uint64_t start, std::size_t limit);
    // Keeps the bytes of `text` that some walk has yet to step on.
    void carryRest(std::string_view text, std::uint64_t start);

    Walks walksKept_;
    ClientCommandWalk::Findings found_;  // the walks point here: the scanner never moves
    std::vector<ClientCommandWalk> walks_;
    std::string carried_;  // at most a command line's length
    std::uint64_t carriedStart_ = 0;
    std::string joined_;  // the carried bytes and the next piece's start
};

}  // namespace qvrn
