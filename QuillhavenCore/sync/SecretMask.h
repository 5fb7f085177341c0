#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// Replaces every occurrence of the given secrets in text and in JSON values (member names
// included) by a fixed mask, so that diagnostics can echo what a server saw.
class SecretMask {
public:
    static constexpr std::string_view mask = "********";

    explicit SecretMask(std::vector<std::string> secrets);

    std::string apply(std::string text) const;
    // Nesting deeper than a few levels is cut off rather than walked.
    nlohmann::json apply(const nlohmann::json& value) const;

private:
    nlohmann::json apply(const nlohmann::json& value, int depth) const;

    std::vector<std::string> secrets_;
};

}  // namespace qvrn
