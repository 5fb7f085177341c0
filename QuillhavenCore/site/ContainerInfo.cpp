#include "site/ContainerInfo.h"

#include <cctype>
#include <regex>

namespace qvrn {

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
    static const std::regex uptime(R"(Up\s+(?:About\s+)?(\d+)\s+(second|minute|hour|day|week|month))",
                                   std::regex::ECMAScript | std::regex::icase);
    std::smatch match;
    if (!std::regex_search(Status, match, uptime)) {
        return fetchedAt;
    }
    double count = 0;
    try {
        count = std::stod(match[1].str());
    } catch (const std::exception&) {
        return fetchedAt;
    }
    std::string unit = match[2].str();
    for (char& c : unit) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    double secondsPerUnit = unit == "second" ? 1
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

std::optional<ContainerInfo> ContainerInfo::decode(const nlohmann::json& value, TimePoint fetchedAt) {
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
    if (name == nullptr || service == nullptr || state == nullptr || status == nullptr) {
        return std::nullopt;
    }
    ContainerInfo info{*name, *service, *state, *status, std::nullopt, fetchedAt};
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
