// Reads arbitrary text as the output of `docker compose ps --format json` and uses every
// container read from it the way the status views do. Nothing may crash, and a start
// time worked out from the status text never lies after the time it was read.
#include "site/DockerCLI.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string output(reinterpret_cast<const char*>(data), size);
    const qvrn::TimePoint now = std::chrono::system_clock::from_time_t(1'700'000'000);
    const auto containers = qvrn::DockerCLI::parseContainers(output, [now] { return now; });
    for (const auto& container : containers) {
        if (container.fetchedAt != now) std::abort();
        (void)container.displayName();
        (void)container.isRunning();
        const auto started = container.startedAt();
        if (started && *started > now) std::abort();
    }
    return 0;
}
