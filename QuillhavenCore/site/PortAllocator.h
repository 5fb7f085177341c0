#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

namespace qvrn {

// Finds host ports for a new site: the first port of each fixed range that no stored site
// holds and that can be bound on 127.0.0.1 right now. Nothing is reserved.
class PortAllocator {
public:
    using PortSet = std::set<std::int64_t>;
    // The bind test; tests replace it to observe or script the probing.
    using Probe = std::function<bool(std::int64_t port)>;

    struct Ports {
        std::int64_t http = 0;
        std::int64_t https = 0;
        std::int64_t mysql = 0;
        bool operator==(const Ports&) const = default;
    };

    static constexpr std::int64_t httpFirst = 8080, httpLast = 8999;
    static constexpr std::int64_t httpsFirst = 4430, httpsLast = 4999;
    static constexpr std::int64_t mysqlFirst = 33060, mysqlLast = 33999;

    // All three ports, or nullopt when any range is used up (later ranges are then not searched).
    static std::optional<Ports> allocatePorts(const PortSet& excluding, const Probe& probe = isPortAvailable);

    static std::optional<std::int64_t> findHTTPPort(const PortSet& excluding, const Probe& probe = isPortAvailable);
    static std::optional<std::int64_t> findHTTPSPort(const PortSet& excluding, const Probe& probe = isPortAvailable);
    static std::optional<std::int64_t> findMySQLPort(const PortSet& excluding, const Probe& probe = isPortAvailable);

    // Binds (never listens) a TCP socket on 127.0.0.1:port with SO_REUSEADDR.
    static bool isPortAvailable(std::int64_t port);
};

}  // namespace qvrn
