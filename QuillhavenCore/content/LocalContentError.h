#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qvrn {

// What the local site's database does not hold that a content transfer needs. what() speaks
// of the local database only: nothing came from the remote. History entries written with
// older texts keep them.
class LocalContentError : public std::runtime_error {
public:
    enum class Kind {
        postsTableMissing,
        itemMissing,
    };

    static LocalContentError postsTableMissing();
    static LocalContentError itemMissing(std::int64_t id);

    Kind kind() const { return kind_; }
    // The ID of itemMissing; 0 for postsTableMissing.
    std::int64_t id() const { return id_; }

private:
    LocalContentError(Kind kind, std::int64_t id);

    Kind kind_;
    std::int64_t id_;
};

}  // namespace qvrn
