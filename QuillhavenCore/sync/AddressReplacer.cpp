#include "sync/AddressReplacer.h"

#include <algorithm>

namespace qvrn {

namespace {

void replaceEvery(std::string& text, std::string_view what, std::string_view with) {
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, start)) {
        result.append(text, start, at - start).append(with);
        start = at + what.size();
    }
    result.append(text, start);
    text = std::move(result);
}

// Characters that SQL string escaping writes differently, or that a backslash escape
// can produce.
bool hasSqlSensitiveCharacter(std::string_view text) {
    // The length 9 keeps the zero byte inside the literal in the set; without it the literal would
    // end there.
    return text.find_first_of(std::string_view("'\"\\\n\r\t\0\x1a\x08", 9)) != std::string_view::npos;
}

}  // namespace

AddressReplacer::AddressReplacer(std::string_view from, std::string_view to)
    : full_{std::string(from), std::string(to), std::nullopt},
      relative_{protocolRelative(from), protocolRelative(to), std::nullopt},
      active_(!from.empty() && from != to) {
    full_.searcher.emplace(full_.from.begin(), full_.from.end());
    relative_.searcher.emplace(relative_.from.begin(), relative_.from.end());
    hasRelative_ = active_ && relative_.from != relative_.to;
    relativeInsideFull_ = hasRelative_ && full_.from.find(relative_.from) != std::string::npos;
    survivesSqlEscaping_ = !hasSqlSensitiveCharacter(full_.from) &&
                           !(hasRelative_ && hasSqlSensitiveCharacter(relative_.from));
}

std::string AddressReplacer::protocolRelative(std::string_view address) {
    std::string form(address);
    replaceEvery(form, "https://", "//");
    replaceEvery(form, "http://", "//");
    return form;
}

std::size_t AddressReplacer::Pattern::findIn(std::string_view text, std::size_t start) const {
    // Guards the subtraction below; hits come back as offsets into the whole text, not from
    // `start`.
    if (start > text.size() || from.size() > text.size() - start) return std::string_view::npos;
    const char* const base = text.data();
    const auto hit = (*searcher)(base + start, base + text.size()).first;
    return hit == base + text.size() ? std::string_view::npos : static_cast<std::size_t>(hit - base);
}

bool AddressReplacer::occursIn(std::string_view text) const {
    if (!active_) return false;
    // Every full match contains a relative match, so one search finds both.
    if (relativeInsideFull_) return relative_.findIn(text, 0) != std::string_view::npos;
    if (full_.findIn(text, 0) != std::string_view::npos) return true;
    return hasRelative_ && relative_.findIn(text, 0) != std::string_view::npos;
}

std::size_t AddressReplacer::findCandidate(std::string_view text, std::size_t start) const {
    constexpr auto npos = std::string_view::npos;
    if (!active_) return npos;
    if (relativeInsideFull_) {
        const std::size_t hit = relative_.findIn(text, start);
        if (hit == npos) return npos;
        const std::size_t offset = full_.from.find(relative_.from);
        // A relative hit may be the tail of a full match that begins `offset` bytes earlier, so
        // the candidate backs up that far but never before `start`. With offset 6: start 0 and hit
        // 10 give 4; hit 3 gives 0.
        return hit - std::min(hit - start, offset);
    }
    const std::size_t fullHit = full_.findIn(text, start);
    const std::size_t relativeHit = hasRelative_ ? relative_.findIn(text, start) : npos;
    return std::min(fullHit, relativeHit);
}

void AddressReplacer::appendReplaced(std::string_view text, std::string& out) const {
    constexpr auto npos = std::string_view::npos;
    if (!active_) {
        out.append(text);
        return;
    }
    std::size_t cursor = 0;
    std::size_t fullHit = full_.findIn(text, 0);
    std::size_t relativeHit = hasRelative_ ? relative_.findIn(text, 0) : npos;
    while (fullHit != npos || relativeHit != npos) {
        // The leftmost match wins, the full form on a tie. Hits that began inside the replaced
        // span are searched again from the cursor, so matches never overlap and replacement text
        // is never searched.
        const bool useFull = fullHit <= relativeHit;
        const Pattern& pattern = useFull ? full_ : relative_;
        const std::size_t at = useFull ? fullHit : relativeHit;
        out.append(text.substr(cursor, at - cursor)).append(pattern.to);
        cursor = at + pattern.from.size();
        if (fullHit != npos && fullHit < cursor) fullHit = full_.findIn(text, cursor);
        if (relativeHit != npos && relativeHit < cursor) relativeHit = relative_.findIn(text, cursor);
    }
    out.append(text.substr(cursor));
}

}  // namespace qvrn
