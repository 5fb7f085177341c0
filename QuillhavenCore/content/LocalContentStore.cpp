/*
 * Reads and writes content items in a local site's database by running SQL from ContentStatements
 * through the Docker command line and parsing the output with ContentRows. The posts-table prefix
 * is looked up once and cached under a mutex, and every query needs it first. An import writes the
 * post and its custom fields as one SQL file in a transaction. The terms are then linked through
 * separate statements, after the post is stored.
 */
#include "content/LocalContentStore.h"

#include "content/ContentRows.h"
#include "content/ContentStatements.h"
#include "content/LocalContentError.h"
#include "platform/AtomicFile.h"
#include "platform/TempFiles.h"
#include "platform/Uuid.h"
#include "site/DockerCLI.h"
#include "site/DockerError.h"
#include "sync/SyncError.h"

#include <set>

namespace qvrn {

namespace {

// Returns the IDs sorted and without duplicates, so {5, 2} and {2, 9} give {2, 5, 9}.
std::vector<std::int64_t> unionOf(const std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
    std::set<std::int64_t> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    return {all.begin(), all.end()};
}

}  // namespace

LocalContentStore::LocalContentStore(Site site) : LocalContentStore(std::move(site), DockerCLI::shared()) {}

LocalContentStore::LocalContentStore(Site site, DockerCLI& docker) : site_(std::move(site)), docker_(docker) {}

std::string LocalContentStore::sqlEscape(std::string_view text) { return ContentStatements::sqlEscape(text); }

std::string LocalContentStore::execute(const std::string& sql) {
    // sessionMode goes in front of every statement batch sent this way.
    return docker_.querySQL(site_.path().string(), site_.composeProjectName(), ContentStatements::sessionMode + sql);
}

std::vector<nlohmann::json> LocalContentStore::query(const std::string& sql) {
    return ContentRows::parse(execute(sql));
}

std::string LocalContentStore::tablePrefix() {
    {
        std::lock_guard lock(mutex_);
        if (cachedPrefix_) return *cachedPrefix_;
    }
    const auto prefix = ContentRows::tablePrefix(execute(ContentStatements::tablePrefixLookup()));
    // When no table matches, postsTableMissing is raised and nothing is cached, so the next call
    // looks again.
    if (!prefix) throw LocalContentError::postsTableMissing();
    std::lock_guard lock(mutex_);
    cachedPrefix_ = prefix;
    return *prefix;
}

std::vector<ContentTypeInfo> LocalContentStore::listTypes() {
    return ContentRows::types(query(ContentStatements::listTypes(tablePrefix())));
}

std::vector<ContentItemSummary> LocalContentStore::listItems(const std::string& type, std::int64_t limit) {
    // Records whether the prefix came from the cache, since only a cached prefix can be stale.
    bool wasKnown = false;
    {
        std::lock_guard lock(mutex_);
        wasKnown = cachedPrefix_.has_value();
    }
    const std::string prefix = tablePrefix();
    try {
        return ContentRows::items(query(ContentStatements::listItems(prefix, type, limit)), type);
    } catch (const DockerError& error) {
        // The tables may have changed since the prefix was found (a database replaced from
        // outside): it is looked up once more, and only a new one is worth a second listing.
        if (!wasKnown || error.errorCase() != DockerError::Case::commandFailed) throw;
        {
            std::lock_guard lock(mutex_);
            // Cleared only if it still holds the prefix that failed, so a prefix another caller
            // stored meanwhile is kept.
            if (cachedPrefix_ == prefix) cachedPrefix_.reset();
        }
        const std::string found = tablePrefix();
        // The same prefix after a fresh lookup means the failure was not a stale prefix, so the
        // original error is rethrown.
        if (found == prefix) throw;
        return ContentRows::items(query(ContentStatements::listItems(found, type, limit)), type);
    }
}

PostPayload LocalContentStore::exportItem(std::int64_t id) {
    const auto rows = query(ContentStatements::exportItem(tablePrefix(), id));
    auto payload = ContentRows::payload(rows, site_.localURL());
    // No post row for the ID means the item does not exist locally.
    if (!payload) throw LocalContentError::itemMissing(id);
    return std::move(*payload);
}

std::string LocalContentStore::buildImportSQL(const PostPayload& payload, const std::string& prefix) {
    const auto id = payload.postID();
    // Rejects a missing, zero or negative ID and an empty post_type before any SQL is built.
    if (!id || *id < 1) throw SyncError::decodingFailed("Content payload is missing a valid post ID.");
    const auto type = payload.post.find("post_type");
    if (type == payload.post.end() || type->second.empty()) {
        throw SyncError::decodingFailed("Content payload is missing a post_type.");
    }

    std::string columns;
    std::string values;
    // Only the columns present in the payload are written, in postColumns order and with
    // backquoted names; absent columns take the table's defaults on the new row.
    for (const auto column : ContentStatements::postColumns) {
        const auto value = payload.post.find(std::string(column));
        if (value == payload.post.end()) continue;
        if (!columns.empty()) {
            columns += ", ";
            values += ", ";
        }
        columns += "`" + std::string(column) + "`";
        values += ContentStatements::quoted(value->second);
    }
    const std::string idText = std::to_string(*id);
    // One transaction: a failure part-way leaves the previous row and its custom fields.
    std::string sql = ContentStatements::sessionMode + "START TRANSACTION;\n";
    // REPLACE overwrites any row with the same ID, so the item keeps its ID across sites.
    sql += "REPLACE INTO " + prefix + "posts (" + columns + ") VALUES (" + values + ");\n";
    // All of the post's custom fields are dropped and written again from the payload, so fields
    // removed on the other side disappear; empty keys and session keys are skipped.
    sql += "DELETE FROM " + prefix + "postmeta WHERE post_id = " + idText + ";\n";
    for (const auto& entry : payload.meta) {
        if (entry.key.empty() || ContentStatements::isSessionMetaKey(entry.key)) continue;
        sql += "INSERT INTO " + prefix + "postmeta (post_id, meta_key, meta_value) VALUES (" + idText + ", " +
               ContentStatements::quoted(entry.key) + ", " + ContentStatements::quoted(entry.value) + ");\n";
    }
    sql += "COMMIT;\n";
    return sql;
}

void LocalContentStore::importItem(const PostPayload& payload) {
    const auto prefix = tablePrefix();
    const auto sql = buildImportSQL(payload, prefix);
    const ScopedTempPath file(privateTempFolder() / ("qvrn-content-" + makeUuid() + ".sql"));
    writeFileAtomically(file.path(), sql, 0600);
    docker_.importSQLFile(site_.path().string(), site_.composeProjectName(), file.path().string());
    // Terms are linked only after the file import has committed the post; postID() is known to be
    // valid because buildImportSQL checked it.
    syncTerms(*payload.postID(), payload.terms, prefix);
}

void LocalContentStore::syncTerms(std::int64_t postID, const std::vector<ContentTermGroup>& groups,
                                  const std::string& prefix) {
    // With no groups, every existing term link stays in place.
    if (groups.empty()) return;
    std::vector<std::int64_t> attached;
    std::vector<std::int64_t> left;
    for (const auto& group : groups) {
        std::vector<std::int64_t> ids;
        for (const auto& term : group.terms) {
            // Terms without a slug are dropped from the group, so they are unlinked rather than
            // created.
            if (const auto id = termTaxonomyID(prefix, group.taxonomy, term.name, term.slug)) ids.push_back(*id);
        }
        const auto previous = ContentRows::positiveIntegers(
            execute(ContentStatements::relinkTaxonomy(prefix, postID, group.taxonomy, ids)));
        left.insert(left.end(), previous.begin(), previous.end());
        attached.insert(attached.end(), ids.begin(), ids.end());
    }
    // Terms the post left count one item less, just as those it joined count one more.
    const auto touched = unionOf(left, attached);
    if (touched.empty()) return;
    execute(ContentStatements::recountTerms(prefix, touched));
}

std::optional<std::int64_t> LocalContentStore::termTaxonomyID(const std::string& prefix, const std::string& taxonomy,
                                                              const std::string& name, const std::string& slug) {
    // A missing slug gives nothing; an empty name falls back to the slug, so slug "news" with no
    // name creates a term named "news".
    if (slug.empty()) return std::nullopt;
    const std::string storedName = name.empty() ? slug : name;
    if (const auto existing =
            ContentRows::positiveInteger(execute(ContentStatements::findTerm(prefix, taxonomy, slug)))) {
        return existing;
    }
    // When the term is not found, it is created, and the new term_taxonomy ID is read from
    // createTerm's output.
    return ContentRows::positiveInteger(execute(ContentStatements::createTerm(prefix, taxonomy, storedName, slug)));
}

}  // namespace qvrn
