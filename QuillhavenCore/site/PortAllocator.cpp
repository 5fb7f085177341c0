/*
 * Finds the lowest usable port in each range by running the probe on every candidate that is not
 * excluded. allocatePorts searches HTTP, then HTTPS, then MySQL, adding each pick to its own copy
 * of the set so later searches skip it, and it stops at the first range that has no free port.
 */
#include "site/PortAllocator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace qvrn {
namespace {

std::optional<std::int64_t> scan(std::int64_t first, std::int64_t last, const PortAllocator::PortSet& excluding,
                                 const PortAllocator::Probe& probe) {
    for (std::int64_t port = first; port <= last; ++port) {
        // Excluded ports are skipped without probing, so a stored site's port is never bound here
        // even when nothing is listening on it.
        if (excluding.contains(port)) continue;
        if (probe(port)) return port;
    }
    return std::nullopt;
}

}  // namespace

std::optional<PortAllocator::Ports> PortAllocator::allocatePorts(const PortSet& excluding, const Probe& probe) {
    // A copy, so the caller's set stays as it was.
    PortSet taken = excluding;
    const auto http = findHTTPPort(taken, probe);
    if (!http) return std::nullopt;
    taken.insert(*http);
    const auto https = findHTTPSPort(taken, probe);
    if (!https) return std::nullopt;
    taken.insert(*https);
    const auto mysql = findMySQLPort(taken, probe);
    if (!mysql) return std::nullopt;
    return Ports{*http, *https, *mysql};
}

std::optional<std::int64_t> PortAllocator::findHTTPPort(const PortSet& excluding, const Probe& probe) {
    return scan(httpFirst, httpLast, excluding, probe);
}

std::optional<std::int64_t> PortAllocator::findHTTPSPort(const PortSet& excluding, const Probe& probe) {
    return scan(httpsFirst, httpsLast, excluding, probe);
}

std::optional<std::int64_t> PortAllocator::findMySQLPort(const PortSet& excluding, const Probe& probe) {
    return scan(mysqlFirst, mysqlLast, excluding, probe);
}

bool PortAllocator::isPortAvailable(std::int64_t port) {
    if (port < 0 || port > 65535) return false;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return false;
    const int one = 1;
    // SO_REUSEADDR lets a port whose last connection is still in TIME_WAIT count as free.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // The socket is closed at once, so the answer can be out of date by the time a container binds
    // the port.
    close(fd);
    return bound;
}

}  // namespace qvrn
