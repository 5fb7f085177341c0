#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// The SQL texts the local content store sends to a site's MySQL client. Text values are
// escaped with sqlEscape and quoted here; `prefix` must have passed isSafeTablePrefix.
class ContentStatements {
public:
    ContentStatements() = delete;

    // The posts-table columns an item carries, in the order of export and import.
    static const std::array<std::string_view, 23> postColumns;
    // Custom fields that belong to one editing session, never carried over.
    static const std::array<std::string_view, 2> sessionMetaKeys;

    // Pins the session to the mode WordPress runs with, whatever the server's default: no
    // strict modes (drafts hold zero dates), no zero-date checks, and backslash escapes on,
    // which sqlEscape relies on. UTC, so that the GMT columns convert to Unix time as what
    // they are. Every batch and SQL file starts with it.
    static const std::string sessionMode;

    // Made safe to stand between single quotes; works on bytes, so no multi-byte sequence
    // can hide a quote.
    static std::string sqlEscape(std::string_view text);
    static std::string quoted(std::string_view text) { return "'" + sqlEscape(text) + "'"; }
    // Letters, digits and "_" only: the prefix is written into statements unquoted.
    static bool isSafeTablePrefix(std::string_view prefix);
    static bool isSessionMetaKey(std::string_view key);

    static std::string tablePrefixLookup();
    static std::string listTypes(const std::string& prefix);
    static std::string listItems(const std::string& prefix, std::string_view type, std::int64_t limit);
    static std::string exportItem(const std::string& prefix, std::int64_t id);
    static std::string findTerm(const std::string& prefix, std::string_view taxonomy, std::string_view slug);
    static std::string createTerm(const std::string& prefix, std::string_view taxonomy, std::string_view name,
                                  std::string_view slug);
    // Prints the term-taxonomy IDs the post is linked to in the taxonomy, then replaces
    // those links by `termTaxonomyIDs`, in one transaction.
    static std::string relinkTaxonomy(const std::string& prefix, std::int64_t postID, std::string_view taxonomy,
                                      const std::vector<std::int64_t>& termTaxonomyIDs);
    static std::string recountTerms(const std::string& prefix, const std::vector<std::int64_t>& termTaxonomyIDs);
};

}  // namespace qvrn
