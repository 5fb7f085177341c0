#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// The site addresses to rewrite and their replacements, plus their protocol-relative
// forms ("//host/path") when those differ. All old forms are looked for in one
// left-to-right sweep and the output is never searched again, so each address of the
// input is rewritten exactly once, even when a new address contains an old one or one
// old address continues another ("http://localhost/wp" and "http://localhost"): at one
// position the longest old form wins.
class AddressReplacer {
public:
    struct Change {
        std::string from;
        std::string to;
    };

    AddressReplacer(std::string_view from, std::string_view to);
    // Changes with an empty `from`, or `from` equal to `to`, are left out; where two share
    // a `from`, the first wins.
    explicit AddressReplacer(const std::vector<Change>& changes);
    // The searchers point into the patterns, so the object stays where it was made.
    AddressReplacer(const AddressReplacer&) = delete;
    AddressReplacer& operator=(const AddressReplacer&) = delete;

    // False when there is nothing to rewrite.
    bool isActive() const { return !patterns_.empty(); }

    bool occursIn(std::string_view text) const;

    // Appends `text` to `out` with every occurrence of an old form replaced by its new form.
    void appendReplaced(std::string_view text, std::string& out) const;

    // Where the next occurrence of an old form may begin, at or after `start`: every
    // occurrence starts at the returned position or later (npos when there is none).
    // `firstEnd`, when given, receives where the first old form found ends (npos when
    // none was): text up to there certainly holds one.
    std::size_t findCandidate(std::string_view text, std::size_t start, std::size_t* firstEnd = nullptr) const;

    // True when the old forms hold none of the characters that SQL string escaping
    // changes, so an address inside a literal appears in the dump's raw bytes as well.
    bool survivesSqlEscaping() const { return survivesSqlEscaping_; }

    // Every "https://" and then every "http://" replaced by "//".
    static std::string protocolRelative(std::string_view address);

private:
    using Searcher = std::boyer_moore_horspool_searcher<std::string::const_iterator>;

    // Searching starts over at every value and every hit, so the skip table is built once.
    struct Pattern {
        std::string from;
        std::string to;
        std::optional<Searcher> searcher;
        // Patterns that hold no other pattern are the only ones searched for to find
        // candidates; `reach` is how far before its own hit a pattern holding it may start.
        bool searchedAlone = true;
        std::size_t reach = 0;

        std::size_t findIn(std::string_view text, std::size_t start) const;
    };

    void add(std::string from, std::string to);

    std::vector<Pattern> patterns_;  // never moved once the searchers are built
    bool survivesSqlEscaping_ = true;
};

}  // namespace qvrn
