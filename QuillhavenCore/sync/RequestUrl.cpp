/*
 * Builds and checks the URLs that the sync client sends to. baseURL joins the remote site address
 * with the plugin API root, make appends a path and a percent-encoded query, and the result is
 * validated with libcurl's URL parser. parse keeps only absolute http or https URLs written with
 * "://", and stores libcurl's text, the lower-case scheme and the host. resolve applies a
 * redirect's Location header to an existing URL and sends the outcome back through parse.
 */
#include "sync/RequestUrl.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace qvrn {

namespace {

constexpr std::string_view apiRoot = "/wp-json/qvrn/v1";

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// Copies one part out of the handle and frees libcurl's buffer. A part that is absent, or that
// fails to extract, gives nullopt.
std::optional<std::string> part(CURLU* handle, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string text(value);
    curl_free(value);
    return text;
}

// ASCII only, whatever the process locale: in a single-byte locale the <cctype> functions
// take bytes of UTF-8 characters for letters.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

RequestUrl::RequestUrl(std::string text, std::string scheme, std::string host)
    : text_(std::move(text)), scheme_(std::move(scheme)), host_(std::move(host)) {}

std::string RequestUrl::baseURL(std::string_view remoteURL) {
    const auto first = remoteURL.find_first_not_of('/');
    if (first == std::string_view::npos) {
        return std::string(apiRoot);
    }
    const auto last = remoteURL.find_last_not_of('/');
    return std::string(remoteURL.substr(first, last - first + 1)) + std::string(apiRoot);
}

std::string RequestUrl::percentEncode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            encoded += ch;
        } else {
            encoded += '%';
            // Writes the high nibble, then the low nibble, in upper-case hex. A space (0x20)
            // becomes "%20", and a UTF-8 lead byte 0xC3 becomes "%C3".
            encoded += digits[c >> 4];
            encoded += digits[c & 0x0F];
        }
    }
    return encoded;
}

std::string RequestUrl::encodeQuery(const QueryItems& query) {
    std::string encoded;
    for (const auto& [name, value] : query) {
        if (!encoded.empty()) {
            encoded += '&';
        }
        encoded += percentEncode(name) + "=" + percentEncode(value);
    }
    return encoded;
}

std::optional<RequestUrl> RequestUrl::make(std::string_view baseURL, std::string_view path, const QueryItems& query) {
    std::string text = std::string(baseURL) + std::string(path);
    // The path always ends in "/" before the query is added, so the base plus "/verify" becomes
    // ".../verify/".
    if (text.empty() || text.back() != '/') {
        text += '/';
    }
    if (!query.empty()) {
        text += '?' + encodeQuery(query);
    }
    return parse(text);
}

std::optional<RequestUrl> RequestUrl::parse(std::string_view text) {
    UrlHandle handle(curl_url());
    // An embedded NUL would cut short the C string handed to libcurl, so such text is refused
    // rather than parsed in part.
    if (!handle || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string input(text);
    if (curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    // The URL is read back from the handle, so text_ holds libcurl's normalised form rather than
    // the caller's input.
    auto url = part(handle.get(), CURLUPART_URL);
    if (!scheme || !host || !url || host->empty()) {
        return std::nullopt;
    }
    *scheme = lowercase(*scheme);
    if (*scheme != "http" && *scheme != "https") {
        return std::nullopt;
    }
    // The parser is lenient ("https:/path" would name the host "path"); we are not.
    if (lowercase(std::string(text.substr(0, scheme->size() + 3))) != *scheme + "://") {
        return std::nullopt;
    }
    return RequestUrl(std::move(*url), std::move(*scheme), std::move(*host));
}

std::optional<RequestUrl> RequestUrl::resolve(std::string_view location) const {
    UrlHandle handle(curl_url());
    if (!handle || location.empty() || location.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // Setting this URL first and the location second makes libcurl resolve a relative location
    // such as "/next" or "../x" against this URL, while an absolute location replaces it.
    if (curl_url_set(handle.get(), CURLUPART_URL, text_.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const std::string target(location);
    if (curl_url_set(handle.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    auto url = part(handle.get(), CURLUPART_URL);
    // The result is parsed again, so a redirect target must meet the same scheme and "://" rules
    // as any other URL.
    return url ? parse(*url) : std::nullopt;
}

}  // namespace qvrn
