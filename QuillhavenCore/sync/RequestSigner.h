#pragma once

#include "platform/Clock.h"
#include "platform/Uuid.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvrn {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Makes the authentication headers of one send. The plugin checks an HMAC-SHA256, keyed
// with the API key, over the body text (or the body's SHA-256 hex), the timestamp and the
// nonce; method, path and query are not covered.
class RequestSigner {
public:
    static constexpr std::string_view keyHeader = "X-QVRN-Key";
    static constexpr std::string_view timestampHeader = "X-QVRN-Timestamp";
    static constexpr std::string_view nonceHeader = "X-QVRN-Nonce";
    static constexpr std::string_view signatureHeader = "X-QVRN-Signature";
    static constexpr std::string_view bodyHashHeader = "X-QVRN-Body-Sha256";

    RequestSigner(std::string apiKey, Clock clock, UuidSource uuidSource);

    // A fresh timestamp and nonce on every call. "X-QVRN-Body-Sha256" only with a hash.
    HeaderList signedHeaders(std::string_view bodyText, const std::optional<std::string>& bodyHash) const;

private:
    std::string apiKey_;
    Clock clock_;
    UuidSource uuidSource_;
};

}  // namespace qvrn
