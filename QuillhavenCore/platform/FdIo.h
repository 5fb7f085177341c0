#pragma once

#include "platform/UniqueFd.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace qvrn {

// read(2) that retries on EINTR: the count read, 0 at end of file, -1 with errno set.
ssize_t readRetrying(int fd, void* buffer, std::size_t size) noexcept;

// Writes every byte, retrying short writes and EINTR; throws std::system_error
// naming `what` when the descriptor refuses them.
void writeFully(int fd, std::string_view bytes, const std::string& what);

// open(2) of `path` with `flags`, close-on-exec and never through a symbolic link at its
// end; a file it creates is the user's alone (0600). Throws std::system_error naming it.
UniqueFd openNoFollow(const std::filesystem::path& path, int flags);

// Reads the file at `path` from its start to its end in pieces of at most `pieceBytes`,
// handing each to `piece` in order. Throws std::system_error naming the file.
void readInPieces(const std::filesystem::path& path, std::size_t pieceBytes,
                  const std::function<void(std::string_view)>& piece);

// A std::system_error for the current errno, naming `what`.
[[noreturn]] void throwErrno(const std::string& what);
[[noreturn]] void throwErrno(int errorNumber, const std::string& what);

}  // namespace qvrn
