/*
 * Builds the MySQL statement texts that read and write posts, custom fields and terms in a site's
 * database, as plain strings a caller runs through the site's MySQL client. Every text value goes
 * through quoted, which escapes it with sqlEscape, while the table prefix and numeric IDs are
 * written in bare, so a prefix must pass isSafeTablePrefix first. Several builders return more
 * than one statement, separated by ";\n". The read statements emit one JSON_OBJECT per row for the
 * caller to parse. sessionMode is kept apart so that callers can put it in front of any batch.
 */
#include "content/ContentStatements.h"

#include <algorithm>

namespace qvrn {

namespace {

// Puts the separator only between pieces: {"a","b"} with ", " gives "a, b", a single piece comes
// back unchanged, and an empty vector gives an empty string.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) text += separator;
        text += pieces[i];
    }
    return text;
}

// Writes each value in decimal, so {3, 17} with "," gives "3,17", ready to go inside an IN (...)
// list.
std::string decimalList(const std::vector<std::int64_t>& values, std::string_view separator) {
    std::vector<std::string> pieces;
    for (auto value : values) pieces.push_back(std::to_string(value));
    return joined(pieces, separator);
}

// Post types that listTypes leaves out by exact name; a type added here is hidden from the type
// list but not from listItems, which filters on status only.
const std::array<std::string_view, 14> kUnlistedTypes = {
    "revision",     "attachment",       "nav_menu_item",  "customize_changeset", "custom_css",
    "oembed_cache", "user_request",     "wp_block",       "wp_global_styles",    "wp_navigation",
    "wp_template",  "wp_template_part", "wp_font_family", "wp_font_face",
};

}  // namespace

// This order is the column order exportItem puts into the post row and the order buildImportSQL
// writes the columns in.
const std::array<std::string_view, 23> ContentStatements::postColumns = {
    "ID",           "post_author", "post_date",      "post_date_gmt",     "post_content",          "post_title",
    "post_excerpt", "post_status", "comment_status", "ping_status",       "post_password",         "post_name",
    "to_ping",      "pinged",      "post_modified",  "post_modified_gmt", "post_content_filtered", "post_parent",
    "guid",         "menu_order",  "post_type",      "post_mime_type",    "comment_count",
};

const std::array<std::string_view, 2> ContentStatements::sessionMetaKeys = {"_edit_lock", "_edit_last"};

const std::string ContentStatements::sessionMode =
    "SET SESSION sql_mode = 'ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION';\n"
    "SET SESSION time_zone = '+00:00';\n";

std::string ContentStatements::sqlEscape(std::string_view text) {
    std::string escaped;
    // Reserves one extra byte for every eight, so 80 bytes of text start with room for 90; more
    // escapes than that only make the string grow.
    escaped.reserve(text.size() + text.size() / 8);
    // Each of the seven listed bytes becomes a backslash pair, so it's turns into it\'s and a
    // newline into \n; every other byte is copied unchanged.
    for (const char byte : text) {
        switch (byte) {
        case '\'': escaped += "\\'"; break;
        case '"': escaped += "\\\""; break;
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        case '\0': escaped += "\\0"; break;
        default: escaped += byte; break;
        }
    }
    return escaped;
}

bool ContentStatements::isSafeTablePrefix(std::string_view prefix) {
    // An empty prefix passes, since all_of holds over no characters; any other prefix must be
    // ASCII letters, digits or underscores only.
    return std::all_of(prefix.begin(), prefix.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

bool ContentStatements::isSessionMetaKey(std::string_view key) {
    // Exact, case-sensitive match against the two keys.
    return std::find(sessionMetaKeys.begin(), sessionMetaKeys.end(), key) != sessionMetaKeys.end();
}

std::string ContentStatements::tablePrefixLookup() {
    // DATABASE() is the client's database, "wordpress" in every site container.
    return "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() "
           "AND table_name LIKE '%posts' ORDER BY LENGTH(table_name)";
}

// Groups the posts by type, one JSON row per type with its count, ordered by type name; rows in
// auto-draft, trash or inherit status are not counted.
std::string ContentStatements::listTypes(const std::string& prefix) {
    std::vector<std::string> excluded;
    for (auto type : kUnlistedTypes) excluded.push_back(quoted(type));
    return "SELECT JSON_OBJECT('name', post_type, 'count', COUNT(*)) FROM " + prefix +
           "posts WHERE post_status NOT IN ('auto-draft','trash','inherit') AND post_type NOT IN (" +
           joined(excluded, ",") + ") GROUP BY post_type ORDER BY post_type";
}

std::string ContentStatements::listItems(const std::string& prefix, std::string_view type, std::int64_t limit) {
    // A limit of 0 or below is raised to 1, so LIMIT always gets a positive number; for example,
    // -5 gives LIMIT 1.
    const std::int64_t rows = std::max<std::int64_t>(limit, 1);
    // A null post_modified_gmt becomes 0 rather than a JSON null, and the most recently modified
    // items come first.
    return "SELECT JSON_OBJECT('id', ID, 'title', post_title, 'slug', post_name, 'status', post_status, "
           "'type', post_type, 'modified_gmt', COALESCE(UNIX_TIMESTAMP(post_modified_gmt), 0)) FROM " +
           prefix + "posts WHERE post_type = " + quoted(type) +
           " AND post_status NOT IN ('auto-draft','trash') ORDER BY post_modified_gmt DESC LIMIT " +
           std::to_string(rows);
}

std::string ContentStatements::exportItem(const std::string& prefix, std::int64_t id) {
    std::vector<std::string> columns;
    // Each column is cast to CHAR so that every post value reaches the JSON as a string, numbers
    // and dates included.
    for (auto column : postColumns) {
        const std::string name(column);
        columns.push_back("'" + name + "', CAST(`" + name + "` AS CHAR)");
    }
    std::vector<std::string> sessionKeys;
    for (auto key : sessionMetaKeys) sessionKeys.push_back(quoted(key));
    const std::string idText = std::to_string(id);
    // Meta rows in insertion order: a key stored several times keeps the order of its values.
    return "SELECT JSON_OBJECT('_row', 'post', " + joined(columns, ", ") + ") FROM " + prefix +
           "posts WHERE ID = " + idText + ";\n" +
           "SELECT JSON_OBJECT('_row', 'meta', 'key', meta_key, 'value', meta_value) FROM " + prefix +
           "postmeta WHERE post_id = " + idText + " AND meta_key NOT IN (" + joined(sessionKeys, ",") +
           ") ORDER BY meta_id;\n" +
           "SELECT JSON_OBJECT('_row', 'term', 'taxonomy', tt.taxonomy, 'name', t.name, 'slug', t.slug) FROM " +
           prefix + "term_relationships tr JOIN " + prefix +
           "term_taxonomy tt ON tt.term_taxonomy_id = tr.term_taxonomy_id JOIN " + prefix +
           "terms t ON t.term_id = tt.term_id WHERE tr.object_id = " + idText;
}

std::string ContentStatements::findTerm(const std::string& prefix, std::string_view taxonomy, std::string_view slug) {
    // Matches on slug and taxonomy together, since one slug can exist in several taxonomies; LIMIT
    // 1 keeps the output to a single ID.
    return "SELECT tt.term_taxonomy_id FROM " + prefix + "terms t JOIN " + prefix +
           "term_taxonomy tt ON tt.term_id = t.term_id WHERE t.slug = " + quoted(slug) +
           " AND tt.taxonomy = " + quoted(taxonomy) + " LIMIT 1";
}

std::string ContentStatements::createTerm(const std::string& prefix, std::string_view taxonomy, std::string_view name,
                                          std::string_view slug) {
    // One transaction, so a failure cannot leave a term without its taxonomy row.
    return "START TRANSACTION;\n"
           "INSERT INTO " +
           prefix + "terms (name, slug, term_group) VALUES (" + quoted(name) + ", " + quoted(slug) + ", 0);\n" +
           "INSERT INTO " + prefix +
           "term_taxonomy (term_id, taxonomy, description, parent, count) VALUES (LAST_INSERT_ID(), " +
           quoted(taxonomy) + ", '', 0, 0);\n" +
           "SELECT LAST_INSERT_ID();\n"
           "COMMIT";
}

std::string ContentStatements::relinkTaxonomy(const std::string& prefix, std::int64_t postID, std::string_view taxonomy,
                                              const std::vector<std::int64_t>& termTaxonomyIDs) {
    const std::string idText = std::to_string(postID);
    // Shared by the SELECT and the DELETE so that both touch exactly this post's links in this one
    // taxonomy; links in other taxonomies stay.
    const std::string inTaxonomy = "JOIN " + prefix +
                                   "term_taxonomy tt ON tt.term_taxonomy_id = tr.term_taxonomy_id "
                                   "WHERE tr.object_id = " +
                                   idText + " AND tt.taxonomy = " + quoted(taxonomy);
    // The SELECT runs before the DELETE, so its output is the set of old links.
    std::string sql =
        "START TRANSACTION;\n"
        "SELECT tr.term_taxonomy_id FROM " +
        prefix + "term_relationships tr " + inTaxonomy + ";\n" + "DELETE tr FROM " + prefix + "term_relationships tr " +
        inTaxonomy + ";\n";
    // An empty list only removes links; INSERT IGNORE lets a repeated ID in the list pass without
    // failing the transaction.
    if (!termTaxonomyIDs.empty()) {
        std::vector<std::string> tuples;
        for (auto id : termTaxonomyIDs) tuples.push_back("(" + idText + ", " + std::to_string(id) + ")");
        sql += "INSERT IGNORE INTO " + prefix + "term_relationships (object_id, term_taxonomy_id) VALUES " +
               joined(tuples, ", ") + ";\n";
    }
    return sql + "COMMIT";
}

std::string ContentStatements::recountTerms(const std::string& prefix,
                                            const std::vector<std::int64_t>& termTaxonomyIDs) {
    // Sets each listed term's count to its number of links, counted afresh; the list must not be
    // empty, which syncTerms ensures, because the IN list would then hold nothing.
    return "UPDATE " + prefix + "term_taxonomy tt SET count = (SELECT COUNT(*) FROM " + prefix +
           "term_relationships tr WHERE tr.term_taxonomy_id = tt.term_taxonomy_id) WHERE tt.term_taxonomy_id IN (" +
           decimalList(termTaxonomyIDs, ",") + ")";
}

}  // namespace qvrn
