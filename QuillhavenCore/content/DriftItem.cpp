/*
 * Gives a drift item its "kind/name" identifier and a comma-separated summary of its nonzero file
 * counts.
 */
#include "content/DriftItem.h"

#include <vector>

namespace qvrn {

std::string toString(DriftItem::Kind kind) { return kind == DriftItem::Kind::plugin ? "plugin" : "theme"; }

std::string label(DriftItem::Kind kind) { return kind == DriftItem::Kind::plugin ? "Plugin" : "Theme"; }

// Uses the kind's raw text, not its label.
std::string DriftItem::id() const { return toString(kind) + "/" + name; }

std::string DriftItem::summary() const {
    std::vector<std::string> parts;
    // Counts below 1 are left out, so an item with no differences yields an empty string.
    if (changedFiles >= 1) parts.push_back(std::to_string(changedFiles) + " changed");
    if (localOnlyFiles >= 1) parts.push_back(std::to_string(localOnlyFiles) + " only local");
    if (remoteOnlyFiles >= 1) parts.push_back(std::to_string(remoteOnlyFiles) + " only remote");
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += ", ";
        text += part;
    }
    return text;
}

}  // namespace qvrn
