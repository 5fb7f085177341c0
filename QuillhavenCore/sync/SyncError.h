#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qvrn {

// The failure of a talk with the companion plugin, also used by the transfer and content
// engines for faults of their own. what() is the fixed English message of the case.
class SyncError : public std::runtime_error {
public:
    enum class Case {
        connectionFailed,
        authenticationFailed,
        serverError,
        decodingFailed,
        invalidURL,
        noAPIKey,
    };

    static SyncError connectionFailed(std::string message);
    static SyncError authenticationFailed(std::string message);
    static SyncError serverError(std::int64_t code, std::string message);
    static SyncError decodingFailed(std::string message);
    static SyncError invalidURL();
    static SyncError noAPIKey();

    Case errorCase() const { return case_; }
    // The HTTP status of serverError; 0 for the other cases.
    std::int64_t code() const { return code_; }
    // The payload text; empty for invalidURL and noAPIKey.
    const std::string& message() const { return message_; }

private:
    SyncError(Case errorCase, std::int64_t code, std::string message);

    Case case_;
    std::int64_t code_;
    std::string message_;
};

}  // namespace qvrn
