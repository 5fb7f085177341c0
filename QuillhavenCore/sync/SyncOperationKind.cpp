/*
 * Maps each of the six operation kinds to its stored name and its display text, tells pushes from
 * pulls, and parses a stored name back by comparing it with toString of every kind in turn, so
 * parsing and toString round-trip.
 */
#include "sync/SyncOperationKind.h"

namespace qvrn {

std::string toString(SyncOperationKind kind) {
    switch (kind) {
    case SyncOperationKind::contentPush: return "contentPush";
    case SyncOperationKind::contentPull: return "contentPull";
    case SyncOperationKind::databasePush: return "databasePush";
    case SyncOperationKind::databasePull: return "databasePull";
    case SyncOperationKind::filesPush: return "filesPush";
    case SyncOperationKind::filesPull: return "filesPull";
    }
    // Reached only for a value outside the six enumerators; it falls back to the first kind's name
    // so the function still returns a string.
    return "contentPush";
}

std::string displayName(SyncOperationKind kind) {
    switch (kind) {
    case SyncOperationKind::contentPush: return "Content push";
    case SyncOperationKind::contentPull: return "Content pull";
    case SyncOperationKind::databasePush: return "Database push";
    case SyncOperationKind::databasePull: return "Database pull";
    case SyncOperationKind::filesPush: return "Files push";
    case SyncOperationKind::filesPull: return "Files pull";
    }
    return "Content push";
}

bool isPush(SyncOperationKind kind) {
    return kind == SyncOperationKind::contentPush || kind == SyncOperationKind::databasePush ||
           kind == SyncOperationKind::filesPush;
}

std::optional<SyncOperationKind> syncOperationKindFromString(std::string_view text) {
    for (SyncOperationKind kind : allSyncOperationKinds) {
        if (toString(kind) == text) return kind;
    }
    return std::nullopt;
}

}  // namespace qvrn
