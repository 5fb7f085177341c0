#pragma once

#include <string>

namespace qvrn {

// API keys in the desktop's Secret Service, one item per account name: attributes
// service "local.quillhaven.app" and account, label "Quillhaven - <account>". There is no
// plain-text fallback. Every call may wait on D-Bus (or an unlock prompt): never call it on
// the GUI thread.
class KeychainHelper {
public:
    static constexpr const char* service = "local.quillhaven.app";

    // Replaces any item of the account in one step. Throws KeychainError (unexpectedData for a
    // secret that is not UTF-8, saveFailed otherwise).
    static void save(const std::string& secret, const std::string& account);
    // Throws KeychainError: itemNotFound, unexpectedData (not UTF-8), readFailed.
    static std::string read(const std::string& account);
    // Removes every item of the account; a missing item is no error. Throws deleteFailed.
    static void remove(const std::string& account);
    // Never throws.
    static bool exists(const std::string& account);
};

}  // namespace qvrn
