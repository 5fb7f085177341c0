/*
 * Builds the authentication headers for one request. The timestamp is whole seconds from the
 * injected clock, the nonce comes from the injected UUID source, and the signature is an HMAC over
 * the body or its hash, then the timestamp, then the nonce.
 */
#include "sync/RequestSigner.h"

#include "platform/Crypto.h"

#include <chrono>

namespace qvrn {

RequestSigner::RequestSigner(std::string apiKey, Clock clock, UuidSource uuidSource)
    : apiKey_(std::move(apiKey)), clock_(std::move(clock)), uuidSource_(std::move(uuidSource)) {}

HeaderList RequestSigner::signedHeaders(std::string_view bodyText, const std::optional<std::string>& bodyHash) const {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(clock_().time_since_epoch()).count();
    const std::string timestamp = std::to_string(seconds);
    const std::string nonce = uuidSource_();

    // When a hash is given it replaces the body in the signed message, so a file body is signed
    // without being read here. The parts are concatenated with no separator: the hash or body
    // text, then the timestamp digits, then the nonce.
    std::string message = bodyHash ? *bodyHash : std::string(bodyText);
    message += timestamp;
    message += nonce;

    HeaderList headers{
        {std::string(keyHeader), base64Encode(apiKey_)},
        {std::string(timestampHeader), timestamp},
        {std::string(nonceHeader), nonce},
    };
    if (bodyHash) {
        headers.emplace_back(std::string(bodyHashHeader), *bodyHash);
    }
    headers.emplace_back(std::string(signatureHeader), hmacSha256Hex(apiKey_, message));
    return headers;
}

}  // namespace qvrn
