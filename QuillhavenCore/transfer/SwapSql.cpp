/*
 * Builds the SQL fragments that the swap and its replay send, and reads the server's tab-separated
 * answers to them. Names are quoted by doubling the quote character. Text goes out as a hex
 * literal converted to utf8mb4. Fields asked for in hex come back through bytesOfAnswerHex, which
 * throws DockerError when a field is not hex.
 */
#include "transfer/SwapSql.h"

#include "platform/Crypto.h"
#include "site/DockerError.h"

#include <sstream>
#include <utility>

namespace qvrn {

// Each quote inside the name is doubled, so a`b with a back quote becomes `a``b`.
std::string quotedName(std::string_view name, char quote) {
    std::string text(1, quote);
    for (char c : name) {
        text.push_back(c);
        if (c == quote) text.push_back(c);
    }
    return text + quote;
}

// The literal holds only hex digits, with no quote or backslash, so no sql_mode can change how it
// reads: "ab" gives CONVERT(X'6162' USING utf8mb4).
std::string sqlText(std::string_view text) { return "CONVERT(X'" + hexOf(text) + "' USING utf8mb4)"; }

std::string hexOf(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes) {
        // The high nibble comes first, two upper-case digits a byte: 0xA7 gives "A7".
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

std::string bytesOfAnswerHex(std::string_view hex) {
    auto bytes = bytesOfHex(hex);
    // A field that does not parse as hex means the answer is not the one that was asked for.
    if (!bytes) throw DockerError::commandFailed("The local database answered in an unknown way.");
    return std::move(*bytes);
}

bool isPlainWord(std::string_view text, std::string_view extra) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain && extra.find(c) == std::string_view::npos) return false;
    }
    return true;
}

// A trailing empty field is dropped ("a\t" gives ["a"]), inner empty fields stay ("a\t\tb" gives
// three), and an empty line gives a row with no fields.
std::vector<std::vector<std::string>> answerRows(const std::string& answer) {
    std::vector<std::vector<std::string>> found;
    std::istringstream lines(answer);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, '\t')) fields.push_back(field);
        found.push_back(std::move(fields));
    }
    return found;
}

std::string joinedWith(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    // The separator goes in only once text is non-empty: {"a", "b"} with ", " gives "a, b".
    for (const std::string& part : parts) text += (text.empty() ? "" : std::string(separator)) + part;
    return text;
}

}  // namespace qvrn
