/*
 * Builds each SyncError from its case, HTTP code and payload text. The private constructor hands
 * describe's full sentence to runtime_error as what() and keeps the raw message apart. The static
 * makers set the code to 0 for every case except serverError.
 */
#include "sync/SyncError.h"

#include <utility>

namespace qvrn {

namespace {

std::string describe(SyncError::Case errorCase, std::int64_t code, const std::string& message) {
    switch (errorCase) {
    case SyncError::Case::connectionFailed: return "Connection failed: " + message;
    case SyncError::Case::authenticationFailed: return "Authentication failed: " + message;
    // Only this case puts the code into the text: code 503 with message "down" gives "Server error
    // (503): down".
    case SyncError::Case::serverError: return "Server error (" + std::to_string(code) + "): " + message;
    case SyncError::Case::decodingFailed: return "Failed to decode response: " + message;
    case SyncError::Case::invalidURL: return "Invalid remote site URL.";
    case SyncError::Case::noAPIKey: return "No API key configured for this site.";
    }
    // Reached only for a value outside the listed cases; the bare message is used then.
    return message;
}

}  // namespace

SyncError::SyncError(Case errorCase, std::int64_t code, std::string message)
    : std::runtime_error(describe(errorCase, code, message)),
      case_(errorCase),
      code_(code),
      message_(std::move(message)) {}

SyncError SyncError::connectionFailed(std::string message) { return {Case::connectionFailed, 0, std::move(message)}; }

SyncError SyncError::authenticationFailed(std::string message) {
    return {Case::authenticationFailed, 0, std::move(message)};
}

SyncError SyncError::serverError(std::int64_t code, std::string message) {
    return {Case::serverError, code, std::move(message)};
}

SyncError SyncError::decodingFailed(std::string message) { return {Case::decodingFailed, 0, std::move(message)}; }

SyncError SyncError::invalidURL() { return {Case::invalidURL, 0, {}}; }

SyncError SyncError::noAPIKey() { return {Case::noAPIKey, 0, {}}; }

}  // namespace qvrn
