/*
 * Builds the secret-store exceptions. Each factory hands a code and the store's message to the
 * private constructor, which keeps both and gives runtime_error the text that describe composes.
 */
#include "site/KeychainError.h"

namespace qvrn {
namespace {

// The three failure codes put the operation in front of the store's message. unexpectedData and
// itemNotFound use fixed text and ignore it, so their factories pass an empty message.
std::string describe(KeychainError::Code code, const std::string& statusMessage) {
    switch (code) {
    case KeychainError::Code::saveFailed: return "Keychain save failed: " + statusMessage;
    case KeychainError::Code::readFailed: return "Keychain read failed: " + statusMessage;
    case KeychainError::Code::deleteFailed: return "Keychain delete failed: " + statusMessage;
    case KeychainError::Code::unexpectedData: return "Unexpected Keychain data format.";
    case KeychainError::Code::itemNotFound: return "Keychain item not found.";
    }
    // Reached only for an out-of-range code.
    return "Keychain item not found.";
}

}  // namespace

KeychainError::KeychainError(Code code, std::string statusMessage)
    : std::runtime_error(describe(code, statusMessage)), code_(code), statusMessage_(std::move(statusMessage)) {}

KeychainError KeychainError::saveFailed(std::string statusMessage) {
    return {Code::saveFailed, std::move(statusMessage)};
}

KeychainError KeychainError::readFailed(std::string statusMessage) {
    return {Code::readFailed, std::move(statusMessage)};
}

KeychainError KeychainError::deleteFailed(std::string statusMessage) {
    return {Code::deleteFailed, std::move(statusMessage)};
}

KeychainError KeychainError::unexpectedData() { return {Code::unexpectedData, {}}; }

KeychainError KeychainError::itemNotFound() { return {Code::itemNotFound, {}}; }

}  // namespace qvrn
