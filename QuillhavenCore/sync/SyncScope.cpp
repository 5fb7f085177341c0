/*
 * Defines the two preset scopes and lists the set file flags by name. The presets' initializers
 * follow the member order: database, themes, plugins, uploads.
 */
#include "sync/SyncScope.h"

namespace qvrn {

const SyncScope SyncScope::all{true, true, true, true};
const SyncScope SyncScope::databaseOnly{true, false, false, false};

std::vector<std::string> SyncScope::fileScopes() const {
    std::vector<std::string> scopes;
    if (themes) scopes.emplace_back("themes");
    if (plugins) scopes.emplace_back("plugins");
    if (uploads) scopes.emplace_back("uploads");
    return scopes;
}

}  // namespace qvrn
