#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qvrn {

// A random (version 4) UUID in upper-case text, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string makeUuid();

// True for the 8-4-4-4-12 hexadecimal form (either case).
bool isUuid(std::string_view text);

// A seam for code that needs predictable identifiers in tests.
using UuidSource = std::function<std::string()>;
inline UuidSource systemUuidSource() {
    return [] { return makeUuid(); };
}

}  // namespace qvrn
