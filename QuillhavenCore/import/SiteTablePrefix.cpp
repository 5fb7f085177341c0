/*
 * Finds the table prefix a site uses by scanning text files with hand-written single-pass
 * matchers. read tries wp-config.php and then docker-compose.yml, and firstMatch returns the value
 * after the first occurrence of the key that parses as an assignment. A file that cannot be read,
 * or whose first parsed value is not a plain prefix, yields nothing, and read falls through to the
 * next source and finally "wp_".
 */
#include "import/SiteTablePrefix.h"

#include "import/TablePrefixRewriter.h"
#include "platform/AtomicFile.h"

#include <optional>
#include <string_view>

namespace qvrn {

namespace {

// The site's own PHP can write these files, so they are scanned in one linear pass:
// a backtracking matcher recursed once per character and overflowed the stack on a
// long value.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool isQuote(char c) { return c == '\'' || c == '"'; }

bool isPrefixChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

size_t skipBlanks(std::string_view text, size_t at) {
    while (at < text.size() && isBlank(text[at])) ++at;
    return at;
}

// `$table_prefix = '...';` with either quote at each end.
std::optional<std::string> literalAfter(std::string_view text, size_t at) {
    // For instance " = 'wp_';" yields "wp_". The value runs to the next quote of either kind, so
    // mismatched quotes are accepted.
    at = skipBlanks(text, at);
    if (at >= text.size() || text[at] != '=') return std::nullopt;
    at = skipBlanks(text, at + 1);
    if (at >= text.size() || !isQuote(text[at])) return std::nullopt;
    const size_t begin = ++at;
    while (at < text.size() && !isQuote(text[at])) ++at;
    if (at >= text.size()) return std::nullopt;
    const size_t end = at;
    at = skipBlanks(text, at + 1);
    if (at >= text.size() || text[at] != ';') return std::nullopt;
    return std::string(text.substr(begin, end - begin));
}

// `WORDPRESS_TABLE_PREFIX: value` or `=value`, the value optionally quoted.
std::optional<std::string> composeValueAfter(std::string_view text, size_t at) {
    // ": 'qh_'" yields "qh_" and "=wp2_ # x" yields "wp2_". The value stops at the first byte
    // outside letters, digits and underscore, and no closing quote is required.
    at = skipBlanks(text, at);
    if (at >= text.size() || (text[at] != ':' && text[at] != '=')) return std::nullopt;
    at = skipBlanks(text, at + 1);
    if (at < text.size() && isQuote(text[at])) ++at;
    const size_t begin = at;
    while (at < text.size() && isPrefixChar(text[at])) ++at;
    if (at == begin) return std::nullopt;
    return std::string(text.substr(begin, at - begin));
}

using ValueAfter = std::optional<std::string> (*)(std::string_view, size_t);

std::optional<std::string> firstMatch(const std::filesystem::path& file, std::string_view key, ValueAfter valueAfter) {
    std::string text;
    try {
        // Any exception from the bounded read counts as no match, so that read moves on to the
        // next source.
        text = readFile(file, 4u << 20);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A mention of the key that is not followed by an assignment, such as one in a comment, is
    // passed over. The search resumes one byte further on.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        if (auto value = valueAfter(text, at + key.size())) {
            // The first parsed value decides the file: when it is not a plain prefix, later
            // occurrences are not tried.
            if (!TablePrefixRewriter::isPlainPrefix(*value)) return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string SiteTablePrefix::read(const std::filesystem::path& sitePath) {
    if (auto prefix = firstMatch(sitePath / "wordpress" / "wp-config.php", "$table_prefix", literalAfter))
        return *prefix;
    if (auto prefix = firstMatch(sitePath / "docker-compose.yml", "WORDPRESS_TABLE_PREFIX", composeValueAfter)) {
        return *prefix;
    }
    // Reached when neither file gives a usable prefix.
    return "wp_";
}

}  // namespace qvrn
