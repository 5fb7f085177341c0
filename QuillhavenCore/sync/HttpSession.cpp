/*
 * Runs one HTTP exchange per call over libcurl, with connections, DNS answers and TLS sessions
 * cached in a share object used by every request of a session. perform builds a fresh easy handle
 * and an Exchange that every callback reaches through its user-data pointer. The callbacks collect
 * headers, route the body to memory or to a file under size limits, and stream an upload file.
 * They also watch for cancellation and idle and first-byte timeouts, refuse non-loopback addresses
 * for unverified TLS, and refuse a resend. When the transfer ends, perform turns the flags they
 * set into one exception, checked in a fixed order, or returns the response.
 */
#include "sync/HttpSession.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

namespace qvrn {

namespace {

// curl_global_init must run before any other libcurl call and is not thread-safe, so call_once
// guards it for sessions made on several threads.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Compares case-insensitively byte by byte, going through unsigned char because tolower on a
// negative char is undefined.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips spaces, tabs, CR and LF at both ends, so " text/html\r\n" gives "text/html"; an all-blank
// view gives an empty one.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool isLoopback(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) {
            return true;
        }
        // Byte 12 is the first octet of the embedded IPv4 address in ::ffff:a.b.c.d.
        return IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr) && v6.sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// Deleters that release files, easy handles and header lists on every exit, exceptions included.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using List = std::unique_ptr<curl_slist, ListCleanup>;

// Builds a libcurl header or resolve list; an empty input gives a null list, which perform uses to
// skip CURLOPT_RESOLVE.
List makeList(const std::vector<std::string>& lines) {
    List list;
    for (const auto& line : lines) {
        curl_slist* extended = curl_slist_append(list.get(), line.c_str());
        // On failure libcurl leaves the old list intact, and it is freed by list as the exception
        // unwinds.
        if (extended == nullptr) {
            throw HttpTransportError("Cannot build the request");
        }
        // The new head still links the old nodes, so ownership is released rather than reset,
        // which would free nodes the new list still uses.
        list.release();
        list.reset(extended);
    }
    return list;
}

// Reports an errno value as a filesystem_error that carries the path.
[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Opened without O_TRUNC (see Request::answerFile); a file that is not empty yet is
// emptied the slow way, which only a caller reusing a file pays for.
File openAnswerFile(const std::filesystem::path& path) {
    // Mode 0600 applies only when the file is created; O_CLOEXEC keeps the descriptor out of child
    // processes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throwFileError("Cannot write the downloaded file", path, errno);
    }
    struct stat info {};
    // The size is checked first, so a new, empty file skips ftruncate.
    if (::fstat(fd, &info) != 0 || (info.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
        // errno is saved before close, which may overwrite it.
        const int error = errno;
        ::close(fd);
        throwFileError("Cannot write the downloaded file", path, error);
    }
    // On success the FILE owns the descriptor, so only the failure paths close fd themselves.
    File file(::fdopen(fd, "wb"));
    if (!file) {
        const int error = errno;
        ::close(fd);
        throwFileError("Cannot write the downloaded file", path, error);
    }
    return file;
}

// Uses whole minutes from 120 s up, whole seconds from 1 s, and milliseconds below that: 150000 ms
// gives "2 minutes", 90000 ms "90 seconds", 1000 ms "1 second", 500 ms "500 ms".
std::string durationText(std::chrono::milliseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    if (seconds >= 120) {
        return std::to_string(seconds / 60) + " minutes";
    }
    if (seconds >= 1) {
        return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    }
    return std::to_string(duration.count()) + " ms";
}

// Everything one exchange's callbacks share.
struct Exchange {
    // Kept so callbacks can ask libcurl for the status and the announced length.
    CURL* easy = nullptr;
    const HttpSession::Limits* limits = nullptr;
    std::chrono::milliseconds idle{};
    bool loopbackOnly = false;
    const std::atomic<bool>* cancelled = nullptr;

    HttpSession::Response response;

    // Download target; the bytes written to it are counted in answerFileBytes against
    // maxAnswerFileBytes.
    std::FILE* answerFile = nullptr;
    std::optional<std::uint64_t> maxAnswerFileBytes;
    std::uint64_t answerFileBytes = 0;
    // Set on the first body chunk, once the status is known; toFile and successStatus then hold
    // for the whole body.
    bool decided = false;
    bool toFile = false;
    bool successStatus = false;
    // The error body was cut short deliberately, so the write error libcurl then reports is not
    // treated as a failure.
    bool stoppedOnPurpose = false;
    bool tooLarge = false;
    int writeError = 0;

    // Upload source; bodyRemaining counts down in onReadBody and is reset by onSeekBody.
    std::FILE* bodyFile = nullptr;
    curl_off_t bodySize = 0;
    curl_off_t bodyRemaining = 0;

    // Any change in the transferred counts since the last progress call moves lastActivity
    // forward.
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    bool idleTimedOut = false;

    // First-byte wait state, used only for slowToStart requests; waitStart is set on the first
    // progress call after the request is fully sent.
    bool slowToStart = false;
    std::chrono::milliseconds firstByte{};
    const HttpSession::WaitObserver* waiting = nullptr;
    std::optional<std::chrono::steady_clock::time_point> waitStart;
    std::chrono::steady_clock::time_point lastWaitReport;
    bool waitReported = false;
    bool waitOver = false;
    bool firstByteTimedOut = false;

    // Flags set by the callbacks that perform turns into exceptions after the transfer.
    bool wasCancelled = false;
    bool refusedAddress = false;
    int requestsStarted = 0;
    bool refusedResend = false;
};

// Called before the request goes out on a connection; a second call within one exchange
// is libcurl sending it again after a reused connection died.
int onRequestStart(void* clientp, char*, char*, int, int) {
    // From the second start on, the exchange is aborted and flagged, and perform reports it as
    // HttpConnectionDropped.
    auto& exchange = *static_cast<Exchange*>(clientp);
    if (++exchange.requestsStarted > 1) {
        exchange.refusedResend = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

// Called once per header line, status line and blank final line included; the data is not
// null-terminated, so only size * count bytes are read.
size_t onHeader(char* data, size_t size, size_t count, void* userdata) {
    auto& exchange = *static_cast<Exchange*>(userdata);
    const std::string_view line(data, size * count);
    // Clearing at each status line keeps only the last answer's headers, for example the final 200
    // after an interim 100.
    if (line.rfind("HTTP/", 0) == 0) {
        exchange.response.headers.clear();  // a new answer (after 100 Continue, say)
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        exchange.response.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                               std::string(trimmed(line.substr(colon + 1))));
    }
    // Returning the full length accepts the line; any other value would abort the transfer.
    return size * count;
}

// Only a 2xx answer goes to the answer file; any other answer stays in memory, where its start can
// serve as an error message.
void decideWhereBodyGoes(Exchange& exchange) {
    long status = 0;
    curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
    exchange.successStatus = status >= 200 && status <= 299;
    exchange.toFile = exchange.successStatus && exchange.answerFile != nullptr;
    exchange.decided = true;
}

// An answer that announces more bytes than it may have fails before any of them is written;
// a compressed one can only be counted as it is decoded.
bool announcesTooMuch(const Exchange& exchange) {
    // With no limit set, or with a Content-Encoding header whose announced length counts
    // compressed bytes, nothing is judged up front.
    if (!exchange.maxAnswerFileBytes || exchange.response.header("Content-Encoding")) {
        return false;
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // An unknown length reads as -1, and it passes, as does 0.
    return announced > 0 && static_cast<std::uint64_t>(announced) > *exchange.maxAnswerFileBytes;
}

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
    auto& exchange = *static_cast<Exchange*>(userdata);
    const size_t length = size * count;
    if (!exchange.decided) {
        decideWhereBodyGoes(exchange);
    }
    if (exchange.toFile) {
        exchange.answerFileBytes += length;
        // The announced length is checked only on the first chunk, when answerFileBytes equals
        // this chunk's length: with a limit of 1000 and a Content-Length of 5000, the first chunk
        // fails and nothing is written.
        if ((exchange.maxAnswerFileBytes && exchange.answerFileBytes > *exchange.maxAnswerFileBytes) ||
            (exchange.answerFileBytes == length && announcesTooMuch(exchange))) {
            exchange.tooLarge = true;
            // Returning less than length makes libcurl end the transfer with a write error;
            // tooLarge tells perform the cause.
            return 0;
        }
        if (std::fwrite(data, 1, length, exchange.answerFile) != length) {
            // fwrite need not set errno, so EIO is recorded when errno is zero.
            exchange.writeError = errno != 0 ? errno : EIO;
            return 0;
        }
        return length;
    }
    auto& body = exchange.response.body;
    if (exchange.successStatus) {
        // Success bodies held in memory are capped at maxAnswerBytes: with a cap of 10, 8 bytes
        // held and 4 arriving, the transfer stops with tooLarge.
        if (body.size() + length > exchange.limits->maxAnswerBytes) {
            exchange.tooLarge = true;
            return 0;
        }
        body.append(data, length);
        return length;
    }
    // Only the start of an error answer is of use; a hostile server may send no end.
    const size_t room = exchange.limits->maxErrorBytes - std::min(body.size(), exchange.limits->maxErrorBytes);
    body.append(data, std::min(room, length));
    if (length > room) {
        exchange.stoppedOnPurpose = true;
        return 0;
    }
    return length;
}

size_t onReadBody(char* buffer, size_t size, size_t count, void* userdata) {
    auto& exchange = *static_cast<Exchange*>(userdata);
    // Reads no more than libcurl asks for and no more than is left of the declared size, so the
    // bytes sent never exceed that size even if the file grows.
    const auto wanted = static_cast<curl_off_t>(size * count);
    const auto chunk = static_cast<size_t>(std::min(wanted, exchange.bodyRemaining));
    // Returning 0 tells libcurl the body is complete.
    if (chunk == 0) {
        return 0;
    }
    const size_t read = std::fread(buffer, 1, chunk, exchange.bodyFile);
    if (read == 0) {
        return CURL_READFUNC_ABORT;  // the file shrank while it was being sent
    }
    exchange.bodyRemaining -= static_cast<curl_off_t>(read);
    return read;
}

// libcurl rewinds the body when it must send the request again: after a reused connection
// died with part of the body sent, it fails the exchange without this.
int onSeekBody(void* userdata, curl_off_t offset, int origin) {
    auto& exchange = *static_cast<Exchange*>(userdata);
    // Only absolute seeks within the file are served; bodyRemaining then becomes what lies past
    // the new offset, so a 1000-byte file rewound to 0 has 1000 left.
    if (origin != SEEK_SET || offset < 0 || offset > exchange.bodySize ||
        fseeko(exchange.bodyFile, static_cast<off_t>(offset), SEEK_SET) != 0) {
        return CURL_SEEKFUNC_FAIL;
    }
    exchange.bodyRemaining = exchange.bodySize - offset;
    return CURL_SEEKFUNC_OK;
}

// No exception may cross libcurl's C frames; an observer that fails just misses a report.
void tellWait(const Exchange& exchange, std::optional<std::chrono::milliseconds> waited) noexcept {
    try {
        (*exchange.waiting)(waited);
    } catch (...) {
    }
}

// Sends the closing nullopt report once, and only after a wait was reported, so an observer sees
// one end for each reported wait.
void endWait(Exchange& exchange) {
    if (exchange.waitReported && !exchange.waitOver) {
        exchange.waitOver = true;
        tellWait(exchange, std::nullopt);
    }
}

// While a slow answer has not begun, reports the wait about once a second (from its first
// second on: a quick answer goes unreported) and tells whether it has lasted too long.
bool waitedTooLong(Exchange& exchange, std::chrono::steady_clock::time_point now) {
    // The clock starts on the first call, which comes once the whole request is out.
    if (!exchange.waitStart) {
        exchange.waitStart = now;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - *exchange.waitStart);
    // Before the first report the whole wait counts, so that report comes after one second; each
    // later one comes a second after the last.
    const auto since = exchange.waitReported ? now - exchange.lastWaitReport : waited;
    // The observer is called only when it holds a target.
    if (exchange.waiting != nullptr && *exchange.waiting && since >= std::chrono::seconds(1)) {
        exchange.waitReported = true;
        exchange.lastWaitReport = now;
        tellWait(exchange, waited);
    }
    // The wait is measured from when the request was fully sent, not from when the connection
    // opened.
    return waited > exchange.firstByte;
}

// libcurl calls this repeatedly, even while nothing moves, which lets it enforce cancellation and
// timeouts; a nonzero return aborts the transfer, and the flag set just before tells perform the
// cause.
int onProgress(void* userdata, curl_off_t, curl_off_t downloaded, curl_off_t uploadTotal, curl_off_t uploaded) {
    auto& exchange = *static_cast<Exchange*>(userdata);
    if (exchange.cancelled != nullptr && exchange.cancelled->load()) {
        exchange.wasCancelled = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (downloaded != exchange.lastDown || uploaded != exchange.lastUp) {
        exchange.lastDown = downloaded;
        exchange.lastUp = uploaded;
        exchange.lastActivity = now;
    }
    // The first downloaded byte ends the first-byte wait; while a slow-to-start request waits, the
    // branch returns early and the idle check below is skipped.
    if (downloaded > 0) {
        endWait(exchange);
    } else if (exchange.slowToStart && uploaded >= uploadTotal) {
        // The whole request is out: the remote may now prepare its answer at length.
        exchange.firstByteTimedOut = waitedTooLong(exchange, now);
        return exchange.firstByteTimedOut ? 1 : 0;
    }
    // Idle means no byte moved in either direction for longer than the idle timeout.
    if (now - exchange.lastActivity > exchange.idle) {
        exchange.idleTimedOut = true;
        return 1;
    }
    return 0;
}

curl_socket_t onOpenSocket(void* userdata, curlsocktype, curl_sockaddr* address) {
    auto& exchange = *static_cast<Exchange*>(userdata);
    // For unverified TLS to a localhost name, only loopback addresses may be connected; returning
    // CURL_SOCKET_BAD fails the attempt before any data is sent.
    if (exchange.loopbackOnly && !isLoopback(&address->addr)) {
        exchange.refusedAddress = true;
        return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the socket out of child processes.
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// CURLOPT_POSTFIELDS does not copy, so an in-memory body is read from request.body while the
// transfer runs, and the request must outlive it.
void setMethodAndBody(CURL* handle, const HttpSession::Request& request, Exchange& exchange) {
    const bool hasBody = request.body || request.bodyFile;
    if (request.body) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    } else if (request.bodyFile) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, exchange.bodyRemaining);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, &onReadBody);
        curl_easy_setopt(handle, CURLOPT_READDATA, &exchange);
        curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &onSeekBody);
        curl_easy_setopt(handle, CURLOPT_SEEKDATA, &exchange);
    } else if (request.method == "GET") {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    // The verb is overridden while keeping the body setup: PUT with a body goes out as PUT with
    // the POST body, and DELETE without one as DELETE.
    if (request.method != "GET" && !(hasBody && request.method == "POST")) {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
}

}  // namespace

// One share per session, so connections, DNS answers and TLS sessions are reused across requests;
// libcurl's lock callbacks give each kind of shared data its own mutex.
struct HttpSession::Shared {
    Shared() {
        initialiseCurlOnce();
        share = curl_share_init();
        if (share == nullptr) {
            throw HttpTransportError("Cannot set up the HTTP connection cache");
        }
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        // The callbacks receive this pointer, so a Shared must stay where it was made; the session
        // holds it through a unique_ptr.
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Shared() { curl_share_cleanup(share); }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* userdata) {
        // The mutex is chosen by the curl_lock_data value, which is below CURL_LOCK_DATA_LAST.
        static_cast<Shared*>(userdata)->mutexes.at(static_cast<size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* userdata) {
        static_cast<Shared*>(userdata)->mutexes.at(static_cast<size_t>(data)).unlock();
    }

    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;
};

// Linear, case-insensitive search by name; the first matching header wins.
std::optional<std::string> HttpSession::Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

HttpSession::HttpSession(Timeouts timeouts, Limits limits, std::vector<std::string> pinnedAddresses)
    : timeouts_(timeouts),
      limits_(limits),
      pinnedAddresses_(std::move(pinnedAddresses)),
      shared_(std::make_unique<Shared>()) {}

HttpSession::~HttpSession() = default;

// Matches "localhost" and any name ending in ".localhost", such as "blog.localhost"; the size
// check excludes ".localhost" on its own.
bool HttpSession::skipsCertificateCheck(std::string_view host) {
    constexpr std::string_view suffix = ".localhost";
    return host == "localhost" || (host.size() > suffix.size() && host.substr(host.size() - suffix.size()) == suffix);
}

// Each call builds its own easy handle and Exchange; calls share only the cache in shared_.
HttpSession::Response HttpSession::perform(const Request& request) const {
    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    if (!easy) {
        throw HttpTransportError("Cannot start an HTTP request");
    }
    CURL* handle = easy.get();
    Exchange exchange;
    exchange.easy = handle;
    exchange.limits = &limits_;
    exchange.idle = timeouts_.idle;
    // Certificate checks are skipped only for https to localhost names, and onOpenSocket then
    // keeps those connections on loopback addresses.
    exchange.loopbackOnly = request.url.isHttps() && skipsCertificateCheck(request.url.host());
    exchange.cancelled = request.cancelled;

    exchange.slowToStart = request.slowToStart;
    exchange.firstByte = timeouts_.firstByte;
    exchange.waiting = &request.waiting;

    File answerFile;
    if (request.answerFile) {
        // The answer file is opened before any network traffic, so a file error throws first.
        answerFile = openAnswerFile(*request.answerFile);
        exchange.answerFile = answerFile.get();
        exchange.maxAnswerFileBytes = request.maxAnswerFileBytes;
    }
    File bodyFile;
    if (request.bodyFile) {
        // The "e" mode flag is a glibc extension that opens with O_CLOEXEC.
        bodyFile.reset(std::fopen(request.bodyFile->c_str(), "rbe"));
        struct stat info {};
        if (!bodyFile || fstat(fileno(bodyFile.get()), &info) != 0) {
            throwFileError("Cannot read the file to upload", *request.bodyFile, errno);
        }
        // A pipe, directory or other non-regular file is refused with EINVAL.
        if (!S_ISREG(info.st_mode)) {
            throwFileError("Cannot read the file to upload", *request.bodyFile, EINVAL);
        }
        exchange.bodyFile = bodyFile.get();
        // The size is taken once here and declared as the body length.
        exchange.bodySize = info.st_size;
        exchange.bodyRemaining = info.st_size;
    }

    // libcurl writes its detailed message here, and it is used after the transfer when it is not
    // empty.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_SHARE, shared_->share);
    curl_easy_setopt(handle, CURLOPT_URL, request.url.text().c_str());
    // Only http and https are allowed, and redirects are not followed, so the answer always comes
    // from the URL as given.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which matters when several threads run
    // requests.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Quillhaven");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.idle.count()));
    // A slow-to-start request gets the first-byte allowance on top of the total: a 60 s total and
    // a 300 s first-byte limit give 360 s.
    const auto total = timeouts_.total + (request.slowToStart ? timeouts_.firstByte : std::chrono::milliseconds(0));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    // Progress reports must be on, or onProgress never runs and cancellation and the idle and
    // first-byte checks do nothing.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, &onRequestStart);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &exchange);
    // Every encoding libcurl can decode; a server that compresses its answers is common.
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    if (exchange.loopbackOnly) {
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    }

    const bool hasBody = request.body || request.bodyFile;
    setMethodAndBody(handle, request, exchange);

    std::vector<std::string> lines{"Expect:"};  // no 100-continue round trip before a large body
    if (!hasBody) {
        // A header with no value makes libcurl drop its own Content-Type header.
        lines.emplace_back("Content-Type:");
    }
    for (const auto& [name, value] : request.headers) {
        lines.push_back(name + ": " + value);
    }
    // Both lists live until perform returns, since libcurl keeps pointers to them for the
    // transfer.
    const auto headerList = makeList(lines);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
    const auto pinned = makeList(pinnedAddresses_);
    if (pinned) {
        curl_easy_setopt(handle, CURLOPT_RESOLVE, pinned.get());
    }

    const CURLcode result = curl_easy_perform(handle);
    // Closes a reported wait even when the transfer ended before its first byte.
    endWait(exchange);
    // A single aborted transfer may set several flags, so the first check that matches decides the
    // exception: local file errors first, then size, cancellation, resend, timeouts, a refused
    // address, and finally libcurl's own code.
    if (exchange.writeError != 0) {
        throwFileError("Cannot write the downloaded file", *request.answerFile, exchange.writeError);
    }
    // fclose flushes buffered bytes, so its failure is a write failure; release comes first so the
    // file is not closed twice.
    if (answerFile && std::fclose(answerFile.release()) != 0) {
        throwFileError("Cannot write the downloaded file", *request.answerFile, errno);
    }
    if (exchange.tooLarge) {
        // Reports the limit that was hit: the file limit for a download to file, otherwise
        // maxAnswerBytes.
        throw HttpAnswerTooLarge(exchange.toFile && exchange.maxAnswerFileBytes ? *exchange.maxAnswerFileBytes
                                                                                : limits_.maxAnswerBytes);
    }
    if (exchange.wasCancelled) {
        throw HttpTransportError("cancelled");
    }
    if (exchange.refusedResend) {
        throw HttpConnectionDropped();
    }
    if (exchange.firstByteTimedOut) {
        throw HttpTransportError("The remote did not begin its answer within " + durationText(timeouts_.firstByte) +
                                 ".");
    }
    if (exchange.idleTimedOut) {
        throw HttpTransportError("The request timed out.");
    }
    if (exchange.refusedAddress) {
        throw HttpTransportError("Refused an unverified TLS connection to " + request.url.host() +
                                 " at an address outside this computer");
    }
    // A write error caused by cutting an error answer short still returns that truncated answer.
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && exchange.stoppedOnPurpose)) {
        throw HttpTransportError(errorText[0] != '\0' ? std::string(errorText)
                                                      : std::string(curl_easy_strerror(result)));
    }
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &exchange.response.status);
    // A status of 0 means no HTTP answer was received.
    if (exchange.response.status == 0) {
        throw HttpTransportError("Invalid response type");
    }
    return std::move(exchange.response);
}

}  // namespace qvrn
