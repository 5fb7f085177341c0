#include "sync/RequestSigner.h"

#include "platform/Crypto.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

namespace qvrn {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

RequestSigner::RequestSigner(std::string apiKey, Clock clock, UuidSource uuidSource)
    : apiKey_(std::move(apiKey)), clock_(std::move(clock)), uuidSource_(std::move(uuidSource)) {}

HeaderList RequestSigner::signedHeaders(std::string_view bodyText, const std::optional<std::string>& bodyHash) const {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(clock_().time_since_epoch()).count();
    const std::string timestamp = std::to_string(seconds);
    const std::string nonce = uuidSource_();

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

bool RequestSigner::isSigningHeader(std::string_view name) {
    static constexpr std::array names{keyHeader, timestampHeader, nonceHeader, signatureHeader, bodyHashHeader};
    return std::any_of(names.begin(), names.end(),
                       [name](std::string_view known) { return equalsIgnoringCase(name, known); });
}

}  // namespace qvrn
