#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qvrn {

// The site address to rewrite and its replacement, plus their protocol-relative forms
// ("//host/path") when those differ. Both old forms are looked for in one left-to-right
// sweep and the output is never searched again, so each address of the input is
// rewritten exactly once, even when the new address contains the old one.
class AddressReplacer {
public:
    AddressReplacer(std::string_view from, std::string_view to);
    // The searchers point into the patterns, so the object stays where it was made.
    AddressReplacer(const AddressReplacer&) = delete;
    AddressReplacer& operator=(const AddressReplacer&) = delete;

    // False when there is nothing to rewrite (`from` empty or equal to `to`).
    bool isActive() const { return active_; }

    bool occursIn(std::string_view text) const;

    // Appends `text` to `out` with every occurrence of an old form replaced by its new form.
    // At one position the full address wins over its protocol-relative form.
    void appendReplaced(std::string_view text, std::string& out) const;

    // Where the next occurrence of an old form may begin, at or after `start`: every
    // occurrence starts at the returned position or later (npos when there is none).
    std::size_t findCandidate(std::string_view text, std::size_t start) const;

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

        std::size_t findIn(std::string_view text, std::size_t start) const;
    };

    Pattern full_;
    Pattern relative_;
    bool active_ = false;
    bool hasRelative_ = false;
    // The relative form lies inside the full one, so a search for it finds both.
    bool relativeInsideFull_ = false;
    bool survivesSqlEscaping_ = false;
};

}  // namespace qvrn
