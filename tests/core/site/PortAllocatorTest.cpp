/*
 * Tests PortAllocator's search of three fixed ranges (HTTP from 8080, HTTPS from 4430, MySQL from
 * 33060, up to 8999, 4999 and 33999) for ports that are neither in one shared exclusion set nor
 * reported busy by a probe. RecordingProbe replaces the real probe: it logs each port it is asked
 * about and answers from a replaceable predicate, so tests check both the result and which ports
 * were probed. range builds a contiguous exclusion set. Listener holds a real loopback port so the
 * default probe can be checked against a busy socket.
 */
#include "site/PortAllocator.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace qvrn {
namespace {

using Ports = PortAllocator::Ports;
using PortSet = PortAllocator::PortSet;

// Records every probed port and answers from a predicate.
struct RecordingProbe {
    // Defaults to every port being free; tests replace it before calling probe().
    std::function<bool(std::int64_t)> free = [](std::int64_t) { return true; };
    std::vector<std::int64_t> probed;
    PortAllocator::Probe probe() {
        // The lambda captures this, so the RecordingProbe must outlive every allocation that uses
        // the returned probe.
        return [this](std::int64_t port) {
            probed.push_back(port);
            return free(port);
        };
    }
};

// Both ends are included: range(8080, 8999) holds 920 ports.
PortSet range(std::int64_t first, std::int64_t last) {
    PortSet ports;
    for (auto p = first; p <= last; ++p) ports.insert(p);
    return ports;
}

// A listening TCP socket on 127.0.0.1:port, closed on destruction.
class Listener {
public:
    explicit Listener(std::int64_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // ok_ is true only if socket, bind and listen all succeed; a port already in use makes
        // bind fail.
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 1) == 0;
    }
    ~Listener() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = false;
};

TEST(PortAllocator, FirstPortOfEachRangeWhenAllAreFree) {
    RecordingProbe probe;
    EXPECT_EQ(PortAllocator::allocatePorts({}, probe.probe()), (Ports{8080, 4430, 33060}));
    EXPECT_EQ(probe.probed, (std::vector<std::int64_t>{8080, 4430, 33060}));
}

TEST(PortAllocator, ExcludedPortsAreSkippedWithoutProbing) {
    RecordingProbe probe;
    // Excluded 4430 and 4431 push HTTPS on to 4432, and the log shows that excluded ports are
    // never probed.
    EXPECT_EQ(PortAllocator::allocatePorts({8080, 4430, 4431, 33060}, probe.probe()), (Ports{8081, 4432, 33061}));
    EXPECT_EQ(probe.probed, (std::vector<std::int64_t>{8081, 4432, 33061}));
}

TEST(PortAllocator, OneSetForAllRanges) {
    RecordingProbe probe;
    // 33060 was recorded as some site's HTTP port (hand-edited), still nobody else gets it.
    EXPECT_EQ(PortAllocator::findMySQLPort({33060}, probe.probe()), 33061);
}

TEST(PortAllocator, BusyPortsAreSkipped) {
    RecordingProbe probe;
    probe.free = [](std::int64_t port) { return port != 8080 && port != 4430; };
    EXPECT_EQ(PortAllocator::allocatePorts({}, probe.probe()), (Ports{8081, 4431, 33060}));
}

TEST(PortAllocator, LastPortOfEachRangeCanBeReturned) {
    RecordingProbe probe;
    probe.free = [](std::int64_t port) { return port == 8999 || port == 4999 || port == 33999; };
    EXPECT_EQ(PortAllocator::allocatePorts({}, probe.probe()), (Ports{8999, 4999, 33999}));
    // Every port up to the last one is probed: 8999 - 8080 + 1 = 920 HTTP, 4999 - 4430 + 1 = 570
    // HTTPS and 33999 - 33060 + 1 = 940 MySQL probes.
    EXPECT_EQ(probe.probed.size(), 920u + 570u + 940u);
}

TEST(PortAllocator, ExhaustedRangeGivesNothingWithoutProbing) {
    RecordingProbe probe;
    // With all 920 HTTP ports excluded the whole allocation fails before any probe, so the HTTPS
    // and MySQL ranges are not probed either.
    EXPECT_EQ(PortAllocator::allocatePorts(range(8080, 8999), probe.probe()), std::nullopt);
    EXPECT_TRUE(probe.probed.empty());

    RecordingProbe busyMySQL;
    busyMySQL.free = [](std::int64_t port) { return port < 33060; };
    // Only the MySQL range is busy here, yet the whole triple comes back empty.
    EXPECT_EQ(PortAllocator::allocatePorts({}, busyMySQL.probe()), std::nullopt);
    // With the whole HTTPS range excluded there is no result, even though this probe calls every
    // HTTPS port free.
    EXPECT_EQ(PortAllocator::findHTTPSPort(range(4430, 4999), busyMySQL.probe()), std::nullopt);
}

TEST(PortAllocator, PortHeldByAListeningSocketIsNotAvailable) {
    // Take the first HTTP-range port that is free now and hold it.
    auto free = PortAllocator::findHTTPPort({});
    ASSERT_TRUE(free.has_value());
    Listener listener(*free);
    ASSERT_TRUE(listener.ok());
    EXPECT_FALSE(PortAllocator::isPortAvailable(*free));
    // Excluding every port below the held one forces the search to start there, so a higher result
    // shows the held port was passed over as busy.
    const auto next = PortAllocator::findHTTPPort(range(PortAllocator::httpFirst, *free - 1));
    ASSERT_TRUE(next.has_value());
    EXPECT_GT(*next, *free);
}

TEST(PortAllocator, OutOfRangeNumbersAreNeverAvailable) {
    EXPECT_FALSE(PortAllocator::isPortAvailable(-1));
    EXPECT_FALSE(PortAllocator::isPortAvailable(65536));
}

}  // namespace
}  // namespace qvrn
