#pragma once

#include "platform/Clock.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace qvrn {

// One container of a site as `docker compose ps --format json` reports it.
struct ContainerInfo {
    std::string Name;
    std::string Service;
    std::string State;
    std::string Status;
    std::optional<std::string> Health;  // absent or null gives none; "" stays ""
    TimePoint fetchedAt;  // when this value was read

    bool isRunning() const { return State == "running"; }
    // The service name with each blank-separated word capitalised: "wordpress" gives "Wordpress".
    std::string displayName() const;
    // fetchedAt minus the uptime in Status ("Up 5 minutes"); fetchedAt when the uptime is
    // written in words; none unless running.
    std::optional<TimePoint> startedAt() const;

    // One JSON object of compose's output; nullopt when it lacks a required string. With
    // `statusMayBeMissing` (the array form of older compose versions, which print no
    // Status) an absent Status takes the State's text.
    static std::optional<ContainerInfo> decode(const nlohmann::json& value, TimePoint fetchedAt,
                                               bool statusMayBeMissing = false);
};

}  // namespace qvrn
