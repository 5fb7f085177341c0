/*
 * Reads a bundle in order through one file descriptor. The constructor checks magic, version and
 * flags; callers then alternate nextHeader() with copyData() or skip() for that entry's data,
 * since the next header is read from wherever the position stands. Whether a digest precedes each
 * data length is fixed once by the flags for every entry.
 */
#include "transfer/BundleReader.h"

#include "platform/Crypto.h"
#include "platform/FdIo.h"
#include "platform/Utf8.h"
#include "transfer/BundleError.h"
#include "transfer/FileBundle.h"

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qvrn {

BundleReader::BundleReader(const std::filesystem::path& path, std::uint64_t maxEntryBytes)
    : maxEntryBytes_(maxEntryBytes) {
    // O_CLOEXEC keeps the descriptor out of child processes, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    handle_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!handle_) throw BundleError::ioError("Could not open bundle for reading at " + path.string());
    std::string magic = readExactly(FileBundle::magic.size());
    if (magic != FileBundle::magic) throw BundleError::badMagic();
    std::uint32_t version = FileBundle::getUint32(readExactly(4).data());
    if (version != FileBundle::version) throw BundleError::unsupportedVersion(version);
    std::uint32_t flags = FileBundle::getUint32(readExactly(4).data());
    hasHashes_ = (flags & FileBundle::flagHasHashes) != 0;
}

std::optional<BundleEntryHeader> BundleReader::nextHeader() {
    char lengthBytes[4];
    std::size_t got = readUpTo(lengthBytes, sizeof lengthBytes);
    // No bytes at an entry boundary is the clean end of the bundle; one to three bytes mean it was
    // cut short.
    if (got == 0) return std::nullopt;
    if (got < sizeof lengthBytes) throw BundleError::truncated();
    std::uint32_t pathLen = FileBundle::getUint32(lengthBytes);
    // The length is checked before the path buffer of that size is allocated.
    if (pathLen == 0 || pathLen > FileBundle::maxPathBytes) throw BundleError::badPath();

    BundleEntryHeader header;
    header.path = readExactly(pathLen);
    if (!isValidUtf8(header.path)) throw BundleError::badPath();
    if (hasHashes_) {
        // The digest is stored as 32 raw bytes and reported as 64 hex digits after "sha256:".
        std::string digest = readExactly(32);
        header.sha256 = "sha256:" + hexString(digest.data(), digest.size());
    }
    header.dataLen = FileBundle::getUint64(readExactly(8).data());
    // An entry above maxEntryBytes_ is rejected before any of its data is read.
    if (header.dataLen > maxEntryBytes_) throw BundleError::truncated();
    return header;
}

void BundleReader::copyData(std::uint64_t count, int output) {
    // The buffer is the smaller of count and copyPieceBytes, so a small entry allocates only its
    // own size; a count of 0 copies nothing.
    const std::size_t bufferSize = static_cast<std::size_t>(std::min<std::uint64_t>(count, FileBundle::copyPieceBytes));
    auto buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
    std::uint64_t remaining = count;
    while (remaining > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, bufferSize));
        ssize_t got = readRetrying(handle_.get(), buffer.get(), want);
        if (got < 0) throwErrno("bundle");
        // End of file before count bytes means the entry is shorter than its header claims.
        if (got == 0) throw BundleError::truncated();
        try {
            writeFully(output, {buffer.get(), static_cast<std::size_t>(got)}, "output");
        } catch (const std::system_error& error) {
            throw BundleError::ioError(error.code().message());
        }
        remaining -= static_cast<std::uint64_t>(got);
    }
}

void BundleReader::skip(const BundleEntryHeader& header) {
    off_t here = ::lseek(handle_.get(), 0, SEEK_CUR);
    if (here < 0) throwErrno("bundle");
    // Seeking past the end succeeds, so a cut-short last entry would read as a clean end.
    struct stat status {};
    if (::fstat(handle_.get(), &status) != 0) throwErrno("bundle");
    // The first test keeps the subtraction from going negative; with size 100 and position 90, a
    // dataLen of 20 exceeds the 10 left and throws truncated.
    if (here > status.st_size || header.dataLen > static_cast<std::uint64_t>(status.st_size - here)) {
        throw BundleError::truncated();
    }
    if (::lseek(handle_.get(), here + static_cast<off_t>(header.dataLen), SEEK_SET) < 0) throwErrno("bundle");
}

std::string BundleReader::readExactly(std::size_t count) {
    std::string bytes(count, '\0');
    // readUpTo stops short only at end of file, so fewer bytes mean the bundle ended inside a
    // field.
    if (readUpTo(bytes.data(), count) < count) throw BundleError::truncated();
    return bytes;
}

std::size_t BundleReader::readUpTo(char* buffer, std::size_t count) {
    std::size_t total = 0;
    while (total < count) {
        ssize_t got = readRetrying(handle_.get(), buffer + total, count - total);
        if (got < 0) throwErrno("bundle");
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    return total;
}

void BundleReader::close() noexcept {
    // closed_ makes a second call do nothing.
    if (closed_) return;
    closed_ = true;
    handle_.reset();
}

}  // namespace qvrn
