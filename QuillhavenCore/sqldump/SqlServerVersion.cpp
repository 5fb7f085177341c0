#include "sqldump/SqlServerVersion.h"

#include "sqldump/SqlWords.h"

namespace qvrn {

namespace {

// Every server a site's WordPress may run on is at least this one (MySQL 5.5, and every
// MariaDB, whose numbers start at 100000): a comment numbered up to it runs everywhere.
constexpr std::uint32_t kEveryServer = 50500;
constexpr std::uint32_t kMySqlOnlyFrom = 50700;

bool readNumber(std::string_view text, std::size_t& at, std::uint32_t& number) {
    const std::size_t start = at;
    number = 0;
    while (at < text.size() && sql::isDigit(text[at]) && at - start < 6) {
        number = number * 10 + static_cast<std::uint32_t>(text[at++] - '0');
    }
    return at > start;
}

}  // namespace

std::optional<SqlServerVersion> SqlServerVersion::fromVersionText(std::string_view text) {
    std::size_t at = 0;
    std::uint32_t major = 0, minor = 0, patch = 0;
    if (!readNumber(text, at, major) || at >= text.size() || text[at++] != '.') return std::nullopt;
    if (!readNumber(text, at, minor) || at >= text.size() || text[at++] != '.') return std::nullopt;
    if (!readNumber(text, at, patch) || minor > 99 || patch > 99) return std::nullopt;
    SqlServerVersion version;
    for (std::size_t i = 0; i + 7 <= text.size(); ++i) {
        if (sql::sameWord(text.substr(i, 7), "mariadb")) version.mariaDb = true;
    }
    version.number = major * 10000 + minor * 100 + patch;
    return version;
}

std::optional<bool> SqlServerVersion::runs(std::string_view opening, const std::optional<SqlServerVersion>& server) {
    const bool mariaDbOnly = opening.starts_with("/*M!");
    std::size_t digits = mariaDbOnly ? 4 : 3;
    std::uint32_t number = 0;
    for (; digits < opening.size() && sql::isDigit(opening[digits]); ++digits) {
        number = number * 10 + static_cast<std::uint32_t>(opening[digits] - '0');
        if (number > 9999999) return std::nullopt;
    }
    const std::size_t count = digits - (mariaDbOnly ? 4 : 3);
    if (mariaDbOnly) {
        if (!server) return std::nullopt;
        if (!server->mariaDb) return false;
    }
    if (count == 0) return true;
    // MySQL reads five digits as the number and the rest as text; fewer are no number at all.
    if (count < 5 || count > 6) return std::nullopt;
    if (!server) return count == 5 && number <= kEveryServer ? std::optional<bool>(true) : std::nullopt;
    if (count == 6 && !server->mariaDb) return std::nullopt;
    // MariaDB takes five-digit numbers from 50700 on for MySQL's own and skips them.
    if (server->mariaDb && !mariaDbOnly && count == 5 && number >= kMySqlOnlyFrom) return false;
    return number <= server->number;
}

}  // namespace qvrn
