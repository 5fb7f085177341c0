/*
 * Masks secrets in plain text and in JSON trees. The constructor drops empty secrets and orders
 * the rest longest first. Each apply call then replaces every occurrence of each secret in turn
 * with the fixed mask.
 */
#include "sync/SecretMask.h"

#include <algorithm>

namespace qvrn {

namespace {

constexpr int maxDepth = 16;

}  // namespace

SecretMask::SecretMask(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {
    std::erase_if(secrets_, [](const std::string& secret) { return secret.empty(); });
    // Longer first, so that a secret containing another is masked whole.
    std::sort(secrets_.begin(), secrets_.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string SecretMask::apply(std::string text) const {
    for (const auto& secret : secrets_) {
        // The search resumes just past the inserted mask, so the mask itself is never rescanned
        // for the same secret.
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mask.size())) {
            text.replace(at, secret.size(), mask);
        }
    }
    return text;
}

nlohmann::json SecretMask::apply(const nlohmann::json& value) const { return apply(value, 0); }

nlohmann::json SecretMask::apply(const nlohmann::json& value, int depth) const {
    if (value.is_string()) {
        return apply(value.get<std::string>());
    }
    if (!value.is_structured()) {
        return value;
    }
    // Strings and scalars are handled at any depth; only arrays and objects at depth 16 or deeper
    // become "...".
    if (depth >= maxDepth) {
        return "...";
    }
    if (value.is_array()) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& element : value) {
            array.push_back(apply(element, depth + 1));
        }
        return array;
    }
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, member] : value.items()) {
        // Two member names that mask to the same text collapse into one member, and the later one
        // in iteration order wins.
        object[apply(name)] = apply(member, depth + 1);
    }
    return object;
}

}  // namespace qvrn
