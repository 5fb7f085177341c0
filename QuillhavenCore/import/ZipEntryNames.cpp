/*
 * Lists every name a zip archive records for its entries, reading the archive's own structures
 * directly rather than through an archive library. ZipFile reads exact byte ranges with pread and
 * treats any short or out-of-range read as an unreadable package. findDirectory locates the
 * central directory through the end record, or through its Zip64 form. read then walks each
 * central header in turn and collects the header's name and any Unicode path fields. It also
 * follows the header's offset to the local header and collects the names found there too, so one
 * entry may yield several names.
 */
#include "import/ZipEntryNames.h"

#include "import/ImportError.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qvrn {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kLocatorSize = 20;
constexpr std::uint64_t kZip64EndSize = 56;
constexpr std::uint64_t kCentralSize = 46;
constexpr std::uint64_t kLocalSize = 30;
constexpr std::uint64_t kMaxComment = 0xFFFF;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kUnicodePathExtra = 0x7075;
constexpr std::uint32_t kInZip64 = 0xFFFFFFFF;

// Assembles a `width`-byte little-endian integer starting at `at`, from the last byte down, so
// bytes 0x34 0x12 give 0x1234; the caller keeps `at + width` inside `bytes`.
std::uint64_t little(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i > 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    return value;
}

std::uint16_t le16(std::string_view bytes, std::size_t at) { return static_cast<std::uint16_t>(little(bytes, at, 2)); }
std::uint32_t le32(std::string_view bytes, std::size_t at) { return static_cast<std::uint32_t>(little(bytes, at, 4)); }
std::uint64_t le64(std::string_view bytes, std::size_t at) { return little(bytes, at, 8); }

[[noreturn]] void unreadable() { throw ImportError::extractionFailed("the package's list of entries cannot be read"); }

class ZipFile {
public:
    // O_NOCTTY and O_CLOEXEC keep the open from taking a terminal or leaking into children; the
    // size is taken once here and bounds every later read.
    explicit ZipFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) {
        if (!fd_) throw ImportError::extractionFailed(path.string() + ": " + std::generic_category().message(errno));
        struct stat status {};
        if (::fstat(fd_.get(), &status) != 0) unreadable();
        size_ = static_cast<std::uint64_t>(status.st_size);
    }

    std::uint64_t size() const { return size_; }

    // Exactly `count` bytes at `offset`; anything past the end makes the file unreadable.
    std::string readAt(std::uint64_t offset, std::uint64_t count) const {
        // Written as `count > size_ - offset` rather than `offset + count > size_`, so a huge
        // count cannot wrap around and pass the check.
        if (offset > size_ || count > size_ - offset) unreadable();
        std::string bytes(static_cast<std::size_t>(count), '\0');
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got =
                ::pread(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            // A read interrupted by a signal is retried; a zero return means the file ended before
            // the bytes it claimed to hold, which counts as unreadable.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) unreadable();
            done += static_cast<std::size_t>(got);
        }
        return bytes;
    }

private:
    UniqueFd fd_;
    std::uint64_t size_ = 0;
};

struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t offset = 0;
};

// The last end record whose comment fits in the file, read in place or from its Zip64 form.
Directory findDirectory(const ZipFile& zip) {
    if (zip.size() < kEndSize) unreadable();
    // The end record is 22 bytes plus a comment of at most 0xFFFF bytes, so it lies in the file's
    // last 65,557 bytes; a 1,000-byte file is read whole from offset 0.
    const std::uint64_t tailStart = zip.size() - std::min(zip.size(), kEndSize + kMaxComment);
    const std::string tail = zip.readAt(tailStart, zip.size() - tailStart);
    // Scans backwards from the last place a whole record fits, so the record nearest the end wins;
    // in a 100-byte file the first candidate is at 78.
    for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
        // Skips a signature whose stated comment length would run past the file's end, as a byte
        // pattern inside data or a comment would usually do.
        if (le32(tail, at) != kEndSignature || at + kEndSize + le16(tail, at + 20) > tail.size()) continue;
        // Entry count at +10 and central directory offset at +16, in their 16- and 32-bit forms.
        Directory directory{le16(tail, at + 10), le32(tail, at + 16)};
        const std::uint64_t end = tailStart + at;
        // With fewer than 20 bytes before the record there is no room for a Zip64 locator, so the
        // plain values stand.
        if (end < kLocatorSize) return directory;
        const std::string locator = zip.readAt(end - kLocatorSize, kLocatorSize);
        if (le32(locator, 0) != kZip64LocatorSignature) return directory;
        // The locator holds the Zip64 end record's offset at +8; once a locator is found, a
        // missing Zip64 record makes the whole file unreadable rather than falling back.
        const std::string record = zip.readAt(le64(locator, 8), kZip64EndSize);
        if (le32(record, 0) != kZip64EndSignature) unreadable();
        // The 64-bit entry count at +32 and directory offset at +48 replace the 16- and 32-bit
        // values.
        return Directory{le64(record, 32), le64(record, 48)};
    }
    unreadable();
}

// The names in one header's extra fields; `localOffset` is replaced by its Zip64 value
// when the header holds it there.
void extraNames(std::string_view extra, const std::string& header, std::vector<std::string>& names,
                std::uint64_t* localOffset) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = le16(extra, at);
        const std::size_t length = le16(extra, at + 2);
        if (at + 4 + length > extra.size()) unreadable();
        const std::string_view data = extra.substr(at + 4, length);
        // A Unicode path field begins with five bytes (a version and a checksum) before the name;
        // a shorter field adds no name.
        if (id == kUnicodePathExtra && length >= 5) names.emplace_back(data.substr(5));
        if (id == kZip64Extra && localOffset != nullptr && *localOffset == kInZip64) {
            // The 64-bit values present are those whose 32-bit fields hold the marker, in order.
            std::size_t skip = 0;
            // The Zip64 field orders its values uncompressed size, compressed size, then local
            // header offset, each present only when its 32-bit field holds the marker, so skip
            // covers 0, 8 or 16 bytes.
            if (le32(header, 24) == kInZip64) skip += 8;
            if (le32(header, 20) == kInZip64) skip += 8;
            if (skip + 8 > data.size()) unreadable();
            *localOffset = le64(data, skip);
        }
        at += 4 + length;
    }
}

// Reads the local header at `offset` and its name and extra fields; a null offset pointer means no
// Zip64 offset is looked for here.
void localNames(const ZipFile& zip, std::uint64_t offset, std::vector<std::string>& names) {
    const std::string header = zip.readAt(offset, kLocalSize);
    if (le32(header, 0) != kLocalSignature) unreadable();
    const std::uint64_t nameLength = le16(header, 26);
    const std::string rest = zip.readAt(offset + kLocalSize, nameLength + le16(header, 28));
    names.push_back(rest.substr(0, nameLength));
    extraNames(std::string_view(rest).substr(nameLength), header, names, nullptr);
}

}  // namespace

std::vector<std::string> ZipEntryNames::read(const std::filesystem::path& path) {
    const ZipFile zip(path);
    const Directory directory = findDirectory(zip);
    std::vector<std::string> names;
    std::uint64_t at = directory.offset;
    // Each header's size is 46 bytes plus its name, extra and comment lengths, which move `at` to
    // the next header.
    for (std::uint64_t entry = 0; entry < directory.entries; ++entry) {
        const std::string header = zip.readAt(at, kCentralSize);
        if (le32(header, 0) != kCentralSignature) unreadable();
        const std::uint64_t nameLength = le16(header, 28);
        const std::uint64_t extraLength = le16(header, 30);
        const std::string rest = zip.readAt(at + kCentralSize, nameLength + extraLength);
        names.push_back(rest.substr(0, nameLength));
        // The marker 0xFFFFFFFF in this 32-bit field means the real offset is in the Zip64 extra
        // field, which extraNames then writes back.
        std::uint64_t localOffset = le32(header, 42);
        extraNames(std::string_view(rest).substr(nameLength), header, names, &localOffset);
        localNames(zip, localOffset, names);
        at += kCentralSize + nameLength + extraLength + le16(header, 32);
    }
    return names;
}

}  // namespace qvrn
