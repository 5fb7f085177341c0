#pragma once

#include <string>
#include <string_view>

namespace qvrn {

// The bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

// The bytes with every byte of an invalid UTF-8 sequence written as "\xNN", so a name
// that is no text can be shown and still told apart from its neighbours.
std::string escapeInvalidUtf8(std::string_view bytes);

// True when the bytes are entirely valid UTF-8.
bool isValidUtf8(std::string_view bytes);

// Length of the longest prefix that does not end inside a (possibly valid) multi-byte
// character: what can be delivered now without splitting a character across chunks.
std::size_t utf8CompletePrefixLength(std::string_view bytes);

}  // namespace qvrn
