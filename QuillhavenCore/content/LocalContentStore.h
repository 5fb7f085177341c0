#pragma once

#include "site/Site.h"
#include "sync/ContentItemSummary.h"
#include "sync/ContentTermGroup.h"
#include "sync/ContentTypeInfo.h"
#include "sync/PostPayload.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

class DockerCLI;

// Reads and writes single content items of one local site by SQL, run by the MySQL client
// in the site's mysql container. Calls block; several threads may share one store (the
// cached table prefix is its only state).
//
// What the local database lacks is LocalContentError, a payload it cannot store
// SyncError::decodingFailed; DockerError from the client passes through.
class LocalContentStore {
public:
    explicit LocalContentStore(Site site);
    LocalContentStore(Site site, DockerCLI& docker);

    const Site& site() const { return site_; }

    std::vector<ContentTypeInfo> listTypes();
    // The newest items of the type first, at most max(limit, 1) of them. A listing under a
    // cached prefix that fails looks the prefix up once more, and lists again under a new one.
    std::vector<ContentItemSummary> listItems(const std::string& type, std::int64_t limit);

    PostPayload exportItem(std::int64_t id);
    // Replaces the posts row and the custom fields as one transaction, then the links of
    // every taxonomy the payload names.
    void importItem(const PostPayload& payload);
    void syncTerms(std::int64_t postID, const std::vector<ContentTermGroup>& groups, const std::string& prefix);
    // The term's term-taxonomy ID, the term being created when missing; nullopt for an
    // empty slug or an unusable answer.
    std::optional<std::int64_t> termTaxonomyID(const std::string& prefix, const std::string& taxonomy,
                                               const std::string& name, const std::string& slug);

    // Looked up once, then cached (a listing may look it up again).
    std::string tablePrefix();
    // Runs the statements after the session-mode pin; returns what the client printed.
    std::string execute(const std::string& sql);
    std::vector<nlohmann::json> query(const std::string& sql);

    static std::string sqlEscape(std::string_view text);
    // The SQL file of the posts row and the custom fields. Throws SyncError for a payload
    // without a valid ID or post type.
    static std::string buildImportSQL(const PostPayload& payload, const std::string& prefix);

private:
    Site site_;
    DockerCLI& docker_;
    std::mutex mutex_;
    std::optional<std::string> cachedPrefix_;
};

}  // namespace qvrn
