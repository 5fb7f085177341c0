#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qvrn {

// What kind of push or pull a sync history entry records.
enum class SyncOperationKind { contentPush, contentPull, databasePush, databasePull, filesPush, filesPull };

inline constexpr std::array allSyncOperationKinds{
    SyncOperationKind::contentPush,  SyncOperationKind::contentPull, SyncOperationKind::databasePush,
    SyncOperationKind::databasePull, SyncOperationKind::filesPush,   SyncOperationKind::filesPull,
};

std::string toString(SyncOperationKind kind);  // the stored form, "databasePush"
std::string displayName(SyncOperationKind kind);  // "Database push"
bool isPush(SyncOperationKind kind);
// Exactly one of the six stored forms (case-sensitive); anything else gives nullopt.
std::optional<SyncOperationKind> syncOperationKindFromString(std::string_view text);

}  // namespace qvrn
