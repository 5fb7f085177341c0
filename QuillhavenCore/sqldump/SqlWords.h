#pragma once

#include <algorithm>
#include <string_view>

// How the server splits SQL text into words, for the readers that look into dumps without
// running them (the sql_mode tracker, the scan for other databases, the prefix rewrite).
namespace qvrn::sql {

constexpr bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A byte of an unquoted name or keyword: bytes past ASCII are parts of UTF-8 letters.
constexpr bool isWordByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || isDigit(c) || u == '_' || u == '$' || u >= 0x80;
}

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Keywords and variable names compare without regard to ASCII case.
constexpr bool sameWord(std::string_view word, std::string_view keyword) {
    return std::ranges::equal(word, keyword, [](char a, char b) { return asciiLower(a) == asciiLower(b); });
}

}  // namespace qvrn::sql
