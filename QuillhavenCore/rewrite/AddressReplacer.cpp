/*
 * Rewrites old site addresses to new ones. The constructor collects each change and its
 * protocol-relative form as patterns, then builds their searchers and notes which patterns hold
 * others. findIn() finds one pattern, findCandidate() bounds where any may start using only
 * patterns that hold no other, and appendReplaced() sweeps the text once, replacing the leftmost
 * hit, the longest on ties.
 */
#include "rewrite/AddressReplacer.h"

#include "platform/ByteChunk.h"

#include <algorithm>
#include <bit>
#include <cstring>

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
    // The explicit length 9 keeps the NUL byte in the set; a plain literal would end the list just
    // before it.
    return text.find_first_of(std::string_view("'\"\\\n\r\t\0\x1a\x08", 9)) != std::string_view::npos;
}

}  // namespace

AddressReplacer::AddressReplacer(std::string_view from, std::string_view to)
    : AddressReplacer(std::vector<Change>{{std::string(from), std::string(to)}}) {}

AddressReplacer::AddressReplacer(const std::vector<Change>& changes) {
    for (const Change& change : changes) {
        if (change.from.empty() || change.from == change.to) continue;
        add(change.from, change.to);
        add(protocolRelative(change.from), protocolRelative(change.to));
    }
    // The searchers hold iterators into each `from`, so the vector must reach its final size
    // before they are built, and no pattern is added afterwards.
    patterns_.shrink_to_fit();
    for (Pattern& pattern : patterns_) {
        pattern.searcher.emplace(pattern.from.begin(), pattern.from.end());
        survivesSqlEscaping_ = survivesSqlEscaping_ && !hasSqlSensitiveCharacter(pattern.from);
    }
    for (Pattern& inner : patterns_) {
        for (const Pattern& outer : patterns_) {
            if (&inner == &outer) continue;
            const std::size_t at = outer.from.find(inner.from);
            if (at != std::string::npos) inner.reach = std::max(inner.reach, at);
            if (inner.from.find(outer.from) != std::string::npos) inner.searchedAlone = false;
        }
    }
}

void AddressReplacer::add(std::string from, std::string to) {
    if (from == to) return;
    for (const Pattern& pattern : patterns_) {
        if (pattern.from == from) return;
    }
    patterns_.push_back({std::move(from), std::move(to), std::nullopt});
}

std::string AddressReplacer::protocolRelative(std::string_view address) {
    std::string form(address);
    replaceEvery(form, "https://", "//");
    replaceEvery(form, "http://", "//");
    return form;
}

// Sixteen places at a time are tested for the pattern's first and last byte, and only
// where both match are the bytes between compared: in text, pairs of bytes this far apart
// seldom match by chance, so this reads the text once at the speed of the comparisons.
std::size_t AddressReplacer::Pattern::findIn(std::string_view text, std::size_t start) const {
    const std::size_t size = text.size();
    const std::size_t length = from.size();
    if (start > size || length > size - start) return std::string_view::npos;
    const char* const data = text.data();
    const std::size_t last = length - 1;
    const ByteChunk::Lanes first = ByteChunk::splat(from.front());
    const ByteChunk::Lanes final = ByteChunk::splat(from.back());
    std::size_t at = start;
    // Each round loads sixteen bytes at `at` and sixteen at `at + last`, so it runs only while
    // both loads end inside the text.
    for (; size - at >= last + ByteChunk::kSize; at += ByteChunk::kSize) {
        const auto both = (ByteChunk::load(data + at) == first) & (ByteChunk::load(data + at + last) == final);
        // Clearing the lowest set bit visits lanes in ascending order, so the first full match
        // returned is the leftmost in the chunk.
        for (std::uint32_t marked = ByteChunk::bits(both); marked != 0; marked &= marked - 1) {
            const std::size_t hit = at + static_cast<std::size_t>(std::countr_zero(marked));
            if (std::memcmp(data + hit, from.data(), last) == 0) return hit;
        }
    }
    // The last places, fewer than sixteen.
    const auto rest = (*searcher)(data + at, data + size).first;
    return rest == data + size ? std::string_view::npos : static_cast<std::size_t>(rest - data);
}

bool AddressReplacer::occursIn(std::string_view text) const { return findCandidate(text, 0) != std::string_view::npos; }

// Every pattern holds one that is searched alone, so a hit of that one bounds where the
// holder can start.
std::size_t AddressReplacer::findCandidate(std::string_view text, std::size_t start, std::size_t* firstEnd) const {
    std::size_t best = std::string_view::npos;
    std::size_t end = std::string_view::npos;
    for (const Pattern& pattern : patterns_) {
        if (!pattern.searchedAlone) continue;
        const std::size_t hit = pattern.findIn(text, start);
        if (hit == std::string_view::npos) continue;
        // Moves back by `reach`, never below `start`: with start 10, a hit at 12 and reach 5, the
        // bound is 10.
        best = std::min(best, hit - std::min(hit - start, pattern.reach));
        end = std::min(end, hit + pattern.from.size());
    }
    if (firstEnd != nullptr) *firstEnd = end;
    return best;
}

void AddressReplacer::appendReplaced(std::string_view text, std::string& out) const {
    constexpr auto npos = std::string_view::npos;
    std::vector<std::size_t> hits(patterns_.size());
    for (std::size_t i = 0; i < patterns_.size(); ++i) hits[i] = patterns_[i].findIn(text, 0);
    std::size_t cursor = 0;
    for (;;) {
        std::size_t chosen = npos;
        for (std::size_t i = 0; i < patterns_.size(); ++i) {
            if (hits[i] == npos) continue;
            if (chosen == npos || hits[i] < hits[chosen] ||
                (hits[i] == hits[chosen] && patterns_[i].from.size() > patterns_[chosen].from.size())) {
                chosen = i;
            }
        }
        if (chosen == npos) break;
        const std::size_t at = hits[chosen];
        out.append(text.substr(cursor, at - cursor)).append(patterns_[chosen].to);
        cursor = at + patterns_[chosen].from.size();
        for (std::size_t i = 0; i < patterns_.size(); ++i) {
            // Only hits inside the replaced span are searched again from the cursor; later hits
            // stay valid, so each pattern's text is read forward once.
            if (hits[i] != npos && hits[i] < cursor) hits[i] = patterns_[i].findIn(text, cursor);
        }
    }
    out.append(text.substr(cursor));
}

}  // namespace qvrn
