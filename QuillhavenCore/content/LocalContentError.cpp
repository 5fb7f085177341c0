/*
 * Builds the messages for the two kinds of local content error, and the factory functions that
 * create them.
 */
#include "content/LocalContentError.h"

namespace qvrn {

namespace {

std::string messageFor(LocalContentError::Kind kind, std::int64_t id) {
    switch (kind) {
    case LocalContentError::Kind::postsTableMissing: return "Could not locate the posts table in the local database.";
    case LocalContentError::Kind::itemMissing: return "No local content item with ID " + std::to_string(id) + ".";
    }
    // Reached only for a value outside the two listed kinds.
    return "The local database could not be read.";
}

}  // namespace

LocalContentError::LocalContentError(Kind kind, std::int64_t id)
    : std::runtime_error(messageFor(kind, id)), kind_(kind), id_(id) {}

// The ID is 0, as there is no item to name.
LocalContentError LocalContentError::postsTableMissing() { return {Kind::postsTableMissing, 0}; }

LocalContentError LocalContentError::itemMissing(std::int64_t id) { return {Kind::itemMissing, id}; }

}  // namespace qvrn
