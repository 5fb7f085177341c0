/*
 * Writes a bundle file: a fixed header of magic, version and flags, then for each entry a
 * four-byte path length, the path, a SHA-256 digest when the bundle carries hashes, an eight-byte
 * data length and the data. add and addOpenFile both check the entry, then hand one open source
 * descriptor to append, which takes the size, digest and data all from it and passes every byte
 * through write. write keeps the running byte count and turns write failures into BundleError.
 * close ends the sequence: it syncs and closes once, and later calls return at once.
 */
#include "transfer/BundleWriter.h"

#include "platform/Crypto.h"
#include "platform/FdIo.h"
#include "transfer/BundleError.h"
#include "transfer/FileBundle.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qvrn {

namespace {

constexpr std::string_view hashPrefix = "sha256:";

std::string errnoText(int errorNumber) { return std::generic_category().message(errorNumber); }

// The size of an open regular file; anything else is refused.
std::uint64_t regularFileSize(int fd, const std::string& name) {
    struct stat info {};
    // Directories report EISDIR; FIFOs, sockets and devices report EINVAL. The size is st_size at
    // this moment, which is all the entry will carry.
    if (::fstat(fd, &info) != 0) throwErrno(name);
    if (!S_ISREG(info.st_mode)) throwErrno(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, name);
    return static_cast<std::uint64_t>(info.st_size);
}

// Opens a regular file for reading. Non-blocking so that a FIFO in place of a file
// cannot hang the open; anything but a regular file is refused.
UniqueFd openSource(const std::filesystem::path& file, std::uint64_t& size) {
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal; for a regular file,
    // O_NONBLOCK has no effect on the reads that follow.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) throwErrno(file.string());
    size = regularFileSize(fd.get(), file.string());
    return fd;
}

// The digest of the first `size` bytes, the ones the entry will carry.
Sha256Digest hashOfDescriptor(int fd, std::uint64_t size, const std::filesystem::path& file) {
    Sha256 hasher;
    // The buffer is never larger than the data: a 10-byte file gets 10 bytes, and an empty file
    // gets a zero-size buffer and skips the loop.
    const std::size_t bufferSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, FileBundle::copyPieceBytes));
    auto buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
    while (size > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, bufferSize));
        ssize_t count = readRetrying(fd, buffer.get(), want);
        if (count < 0) throwErrno(file.string());
        // A file that shrank stops the digest early; copyFrom then meets the same end and throws.
        if (count == 0) break;
        hasher.update(buffer.get(), static_cast<std::size_t>(count));
        size -= static_cast<std::uint64_t>(count);
    }
    // The rewind lets copyFrom read the same bytes from the start, so the source must be seekable.
    if (::lseek(fd, 0, SEEK_SET) != 0) throwErrno(file.string());
    return hasher.finish();
}

}  // namespace

BundleWriter::BundleWriter(const std::filesystem::path& path, bool includeHashes) : includeHashes_(includeHashes) {
    // O_NOFOLLOW refuses a symbolic link at the bundle path, and O_TRUNC empties an existing file.
    // Mode 0600 applies only when the file is created.
    handle_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!handle_) throw BundleError::ioError("Could not open bundle for writing at " + path.string());
    // After the magic, the version goes at byte 8 and the flags at byte 12.
    char header[FileBundle::headerSize];
    std::copy(FileBundle::magic.begin(), FileBundle::magic.end(), header);
    FileBundle::putUint32(header + 8, FileBundle::version);
    FileBundle::putUint32(header + 12, includeHashes ? FileBundle::flagHasHashes : 0);
    // The header counts toward bytesWritten_ like any entry.
    write({header, sizeof header});
}

void BundleWriter::add(std::string_view relativePath, const std::filesystem::path& file,
                       const std::optional<std::string>& sha256, std::optional<std::uint64_t> maxBytes) {
    // A bad path or hash fails the same way whether or not the file can be read.
    checkEntry(relativePath, sha256);
    std::uint64_t size = 0;
    UniqueFd source = openSource(file, size);
    append(relativePath, source.get(), size, file.string(), sha256, maxBytes);
}

void BundleWriter::addOpenFile(std::string_view relativePath, int sourceFd, const std::optional<std::string>& sha256,
                               std::optional<std::uint64_t> maxBytes) {
    checkEntry(relativePath, sha256);
    append(relativePath, sourceFd, regularFileSize(sourceFd, std::string(relativePath)), std::string(relativePath),
           sha256, maxBytes);
}

std::optional<Sha256Digest> BundleWriter::checkEntry(std::string_view relativePath,
                                                     const std::optional<std::string>& sha256) const {
    // An empty path and a path longer than maxPathBytes both raise pathTooLong.
    if (relativePath.empty() || relativePath.size() > FileBundle::maxPathBytes) throw BundleError::pathTooLong();
    // Without hashes, a given string is never parsed, so even malformed hex passes.
    if (!includeHashes_ || !sha256) return std::nullopt;
    std::string_view hex = *sha256;
    // "sha256:ab…" and "ab…" decode to the same digest.
    if (hex.starts_with(hashPrefix)) hex.remove_prefix(hashPrefix.size());
    return FileBundle::digestFromHex(hex);
}

// Size, digest and data all come from one open descriptor, so they describe the same file.
void BundleWriter::append(std::string_view relativePath, int source, std::uint64_t size, const std::string& name,
                          const std::optional<std::string>& sha256, std::optional<std::uint64_t> maxBytes) {
    std::optional<Sha256Digest> givenDigest = checkEntry(relativePath, sha256);
    // maxBytes only shortens an entry: a 1000-byte file with maxBytes 800 carries 800 bytes, and
    // maxBytes 2000 leaves it at 1000.
    if (maxBytes) size = std::min(size, *maxBytes);
    std::string header;
    // Four bytes are reserved first and then filled with the path's length, ahead of the path
    // itself.
    header.resize(4);
    FileBundle::putUint32(header.data(), static_cast<std::uint32_t>(relativePath.size()));
    header.append(relativePath);
    if (includeHashes_) {
        // A given digest is written as is and is not compared with the data.
        Sha256Digest digest = givenDigest ? *givenDigest : hashOfDescriptor(source, size, name);
        header.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    char length[8];
    FileBundle::putUint64(length, size);
    header.append(length, sizeof length);
    // The header goes out before any data, so a failed copy leaves an entry whose length promises
    // more bytes than follow.
    write(header);
    copyFrom(source, size, relativePath);
}

void BundleWriter::copyFrom(int sourceFd, std::uint64_t size, std::string_view relativePath) {
    const std::size_t bufferSize = static_cast<std::size_t>(std::min<std::uint64_t>(size, FileBundle::copyPieceBytes));
    auto buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
    std::uint64_t remaining = size;
    while (remaining > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, bufferSize));
        ssize_t count = readRetrying(sourceFd, buffer.get(), want);
        if (count < 0) throwErrno(std::string(relativePath));
        // A zero read before `size` bytes means the file shrank after its size was taken.
        if (count == 0) throw BundleError::ioError("File changed size while bundling: " + std::string(relativePath));
        write({buffer.get(), static_cast<std::size_t>(count)});
        remaining -= static_cast<std::uint64_t>(count);
    }
}

void BundleWriter::write(std::string_view bytes) {
    // With no open descriptor, the call fails with the EBADF text instead of writing.
    if (!handle_) throw BundleError::ioError(errnoText(EBADF));
    try {
        writeFully(handle_.get(), bytes, "bundle");
    } catch (const std::system_error& error) {
        // Only the errno text of the system error is kept in the BundleError.
        throw BundleError::ioError(errnoText(error.code().value()));
    }
    // The count grows only after the whole slice is written.
    bytesWritten_ += static_cast<std::int64_t>(bytes.size());
}

void BundleWriter::close() {
    if (closed_) return;
    // The flag is set before syncing, so a failed sync or close is not retried by a later call.
    closed_ = true;
    if (::fdatasync(handle_.get()) != 0) {
        int error = errno;
        // The descriptor is released before throwing, so a failed sync does not leave it open.
        handle_.reset();
        throwErrno(error, "bundle");
    }
    if (int error = handle_.close(); error != 0) throwErrno(error, "bundle");
}

}  // namespace qvrn
