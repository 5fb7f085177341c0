#pragma once

#include "sync/RequestSigner.h"
#include "sync/RequestUrl.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// A request that got no HTTP answer: unreachable host, time-out, TLS failure, an answer
// over the size limit. The message is the HTTP library's description or ours.
class HttpTransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An answer that outgrew its limit; counted as decoded, whatever its content encoding.
class HttpAnswerTooLarge : public HttpTransportError {
public:
    explicit HttpAnswerTooLarge(std::uint64_t limit)
        : HttpTransportError("The answer is larger than " + std::to_string(limit) + " bytes"), limit_(limit) {}
    std::uint64_t limit() const { return limit_; }

private:
    std::uint64_t limit_;
};

// A reused connection died before the request was answered. libcurl would send the same
// request again on a new one, signing headers and all; a server that remembers nonces
// refuses a repeated one, so the exchange stops here and the caller sends it anew.
class HttpConnectionDropped : public HttpTransportError {
public:
    HttpConnectionDropped() : HttpTransportError("The connection was closed before the request was answered") {}
};

// One HTTP exchange at a time over libcurl, without following redirects: the caller decides
// what goes along to a new location. Exchanges of one session share their connections and
// may run on several threads at once.
class HttpSession {
public:
    struct Timeouts {
        // The longest wait for the connection or for further bytes in either direction.
        std::chrono::milliseconds idle{std::chrono::seconds(60)};
        // The longest time for one whole exchange.
        std::chrono::milliseconds total{std::chrono::seconds(600)};
        // The longest wait for the first byte of an answer the remote prepares at length
        // (Request::slowToStart); it comes on top of the whole exchange's time.
        std::chrono::milliseconds firstByte{std::chrono::minutes(10)};
    };

    // Told how long the answer has been waited for: about once a second while it has not
    // begun (from the first second on), then once with nullopt when it begins or the
    // exchange ends. Called on the thread of perform().
    using WaitObserver = std::function<void(std::optional<std::chrono::milliseconds>)>;

    struct Limits {
        std::size_t maxAnswerBytes = std::size_t{256} << 20;  // a 2xx body held in memory
        std::size_t maxErrorBytes = std::size_t{64} << 10;  // read of any other body
    };

    struct Request {
        Request(std::string requestMethod, RequestUrl requestUrl)
            : method(std::move(requestMethod)), url(std::move(requestUrl)) {}

        std::string method;
        RequestUrl url;
        HeaderList headers;
        std::optional<std::string> body;  // sent from memory
        // Streamed with Content-Length, and read again from its start when libcurl must
        // send the request anew.
        std::optional<std::filesystem::path> bodyFile;
        // A 2xx body goes here. The file is emptied first, but not through O_TRUNC: ext4
        // writes a file truncated that way back to the disk as soon as it is closed.
        std::optional<std::filesystem::path> answerFile;
        std::optional<std::uint64_t> maxAnswerFileBytes;  // a longer one there fails as too large
        // The remote may take Timeouts::firstByte, not just the idle limit, to begin the
        // answer once the request is sent; the idle limit holds again from its first byte.
        bool slowToStart = false;
        WaitObserver waiting;  // hears of a slowToStart answer's wait
        const std::atomic<bool>* cancelled = nullptr;  // when set, ends the exchange
    };

    struct Response {
        long status = 0;
        HeaderList headers;  // of the final answer, names as sent
        // A 2xx body, unless it went to the answer file; else the first maxErrorBytes.
        std::string body;

        std::optional<std::string> header(std::string_view name) const;  // any case, first
    };

    // `pinnedAddresses` ("host:port:address") bypass name resolution; tests use them to
    // point a name at an address of their choice.
    HttpSession(Timeouts timeouts, Limits limits, std::vector<std::string> pinnedAddresses = {});
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Throws HttpTransportError when there is no answer (HttpAnswerTooLarge for one over
    // its limit), std::filesystem::filesystem_error
    // when the body file cannot be read or the answer file written.
    Response perform(const Request& request) const;

    // Local development sites serve self-signed certificates under these names; they are
    // accepted unchecked, and only over a connection to a loopback address.
    static bool skipsCertificateCheck(std::string_view host);

private:
    struct Shared;
    Timeouts timeouts_;
    Limits limits_;
    std::vector<std::string> pinnedAddresses_;
    std::unique_ptr<Shared> shared_;
};

}  // namespace qvrn
