#include "site/ContainerInfo.h"

#include <array>
#include <cctype>
#include <string_view>
#include <utility>

namespace qvrn {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool startsWithNoCase(std::string_view text, size_t at, std::string_view word) {
    if (at > text.size() || text.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    }
    return true;
}

// Skips one or more blanks; npos when there is none at `at`.
size_t afterBlanks(std::string_view text, size_t at) {
    if (at >= text.size() || !isBlank(text[at])) return std::string_view::npos;
    while (at < text.size() && isBlank(text[at])) ++at;
    return at;
}

// "Up [About] <digits> <unit>" anywhere in the status, case-insensitively: the digits and
// the unit's name. A linear scan, since the status text comes from outside and a
// backtracking matcher's depth grows with it.
std::optional<std::pair<std::string, std::string_view>> parseUptime(std::string_view status) {
    static constexpr std::array<std::string_view, 6> units{"second", "minute", "hour", "day", "week", "month"};
    for (size_t start = 0; start + 1 < status.size(); ++start) {
        if (!startsWithNoCase(status, start, "up")) continue;
        size_t at = afterBlanks(status, start + 2);
        if (at == std::string_view::npos) continue;
        if (startsWithNoCase(status, at, "about")) {
            const size_t afterAbout = afterBlanks(status, at + 5);
            if (afterAbout != std::string_view::npos) at = afterAbout;
        }
        const size_t digits = at;
        while (at < status.size() && status[at] >= '0' && status[at] <= '9') ++at;
        if (at == digits) continue;
        const std::string count(status.substr(digits, at - digits));
        at = afterBlanks(status, at);
        if (at == std::string_view::npos) continue;
        for (std::string_view unit : units) {
            if (startsWithNoCase(status, at, unit)) return std::make_pair(count, unit);
        }
    }
    return std::nullopt;
}

}  // namespace

std::string ContainerInfo::displayName() const {
    // Words are delimited by white space only, as in the usual "capitalized" string form.
    std::string name = Service;
    bool wordStart = true;
    for (char& c : name) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (std::isspace(byte) != 0) {
            wordStart = true;
            continue;
        }
        c = static_cast<char>(wordStart ? std::toupper(byte) : std::tolower(byte));
        wordStart = false;
    }
    return name;
}

std::optional<TimePoint> ContainerInfo::startedAt() const {
    if (State != "running") {
        return std::nullopt;
    }
    const auto uptime = parseUptime(Status);
    if (!uptime) {
        return fetchedAt;
    }
    double count = 0;
    try {
        count = std::stod(uptime->first);
    } catch (const std::exception&) {
        return fetchedAt;
    }
    const std::string_view unit = uptime->second;
    double secondsPerUnit = unit == "second"   ? 1
                            : unit == "minute" ? 60
                            : unit == "hour"   ? 3600
                            : unit == "day"    ? 86400
                            : unit == "week"   ? 604800
                                               : 2592000;
    // An uptime of centuries is not real, and would not fit the time type.
    constexpr double maxUptimeSeconds = 1e9;
    const double seconds = count * secondsPerUnit;
    if (!(seconds <= maxUptimeSeconds)) {
        return fetchedAt;
    }
    auto offset = std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds));
    return fetchedAt - offset;
}

std::optional<ContainerInfo> ContainerInfo::decode(const nlohmann::json& value, TimePoint fetchedAt,
                                                   bool statusMayBeMissing) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    auto text = [&](const char* key) -> const std::string* {
        auto it = value.find(key);
        return it != value.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* name = text("Name");
    const std::string* service = text("Service");
    const std::string* state = text("State");
    const std::string* status = text("Status");
    if (name == nullptr || service == nullptr || state == nullptr) {
        return std::nullopt;
    }
    // Older compose versions print no Status; their State alone says whether a container
    // runs, and stands in for the human-readable text.
    if (status == nullptr && (!statusMayBeMissing || value.contains("Status"))) return std::nullopt;
    ContainerInfo info{*name, *service, *state, status != nullptr ? *status : *state, std::nullopt, fetchedAt};
    auto health = value.find("Health");
    if (health != value.end() && !health->is_null()) {
        if (!health->is_string()) {
            return std::nullopt;
        }
        info.Health = health->get<std::string>();
    }
    return info;
}

}  // namespace qvrn
