#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qvrn {

// Query parameters of a plugin request. The plugin reads them by name, so their order
// carries no meaning.
using QueryItems = std::map<std::string, std::string>;

// An absolute http or https URL that the client is willing to request.
class RequestUrl {
public:
    // `remoteURL` without the "/" at its ends, followed by the plugin's API root.
    static std::string baseURL(std::string_view remoteURL);

    // The base URL, the path with a "/" appended when it has none, and the encoded query.
    // nullopt when the text is no absolute http or https URL.
    static std::optional<RequestUrl> make(std::string_view baseURL, std::string_view path,
                                          const QueryItems& query = {});

    // nullopt for text that does not parse, or parses to a scheme other than http or https.
    static std::optional<RequestUrl> parse(std::string_view text);

    // Every byte except the unreserved characters of RFC 3986 (letters, digits, "-", ".",
    // "_", "~") as %XX: PHP reads "+" as a space and "&" or "=" would split the item.
    static std::string percentEncode(std::string_view text);
    // "name=value" items joined by "&", both percent-encoded; empty for an empty map.
    static std::string encodeQuery(const QueryItems& query);

    // A Location header resolved against this URL; nullopt when the result is unusable.
    std::optional<RequestUrl> resolve(std::string_view location) const;

    const std::string& text() const { return text_; }
    const std::string& scheme() const { return scheme_; }  // lower case
    const std::string& host() const { return host_; }  // as written, IPv6 in brackets
    bool isHttps() const { return scheme_ == "https"; }

private:
    RequestUrl(std::string text, std::string scheme, std::string host);

    std::string text_;
    std::string scheme_;
    std::string host_;
};

}  // namespace qvrn
