#pragma once

#include <stdexcept>
#include <string>

namespace qvrn {

// A failure of the secret store. The three "...Failed" cases carry the store's own message;
// the secret itself is never part of any message.
class KeychainError : public std::runtime_error {
public:
    enum class Code { saveFailed, readFailed, deleteFailed, unexpectedData, itemNotFound };

    static KeychainError saveFailed(std::string statusMessage);
    static KeychainError readFailed(std::string statusMessage);
    static KeychainError deleteFailed(std::string statusMessage);
    static KeychainError unexpectedData();
    static KeychainError itemNotFound();

    Code code() const noexcept { return code_; }
    const std::string& statusMessage() const noexcept { return statusMessage_; }

private:
    KeychainError(Code code, std::string statusMessage);
    Code code_;
    std::string statusMessage_;
};

}  // namespace qvrn
