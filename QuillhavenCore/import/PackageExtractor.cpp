/*
 * Extracts the selected entries of a zip package with libarchive, in two passes. The first pass
 * judges every name. A name that would leave the destination refuses the package. A selected name
 * that cannot be written here, or that the reader cuts at a NUL byte (found by a separate raw read
 * of the names), is skipped. The pass also sums the declared sizes of the selected files and
 * checks them against free space. The second pass reopens the archive and writes the writable
 * selected files and folders through RootFolder. Each file is capped at its declared size and at
 * the free space left. contentsOf reports what extraction would find and never throws.
 */
#include "import/PackageExtractor.h"

#include "import/ImportError.h"
#include "import/ZipEntryNames.h"
#include "platform/FdIo.h"
#include "platform/ScopedUtf8Locale.h"
#include "platform/Utf8.h"
#include "transfer/RootFolder.h"
#include "transfer/SafeRelativePath.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace qvrn {

namespace {

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// The maximum stands both for "no limit" and for a saturated sum.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

ArchivePtr openArchive(const std::filesystem::path& package) {
    ArchivePtr reader(archive_read_new(), &archive_read_free);
    if (!reader) throw ImportError::extractionFailed("out of memory");
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), package.c_str(), 1 << 16) != ARCHIVE_OK) {
        throw ImportError::extractionFailed(sanitizeUtf8(archive_error_string(reader.get())));
    }
    return reader;
}

// The next entry, or nullptr at the end of the archive.
archive_entry* nextEntry(archive* reader) {
    archive_entry* entry = nullptr;
    const int result = archive_read_next_header(reader, &entry);
    if (result == ARCHIVE_EOF) return nullptr;
    // ARCHIVE_OK and ARCHIVE_WARN both hand back the entry; only worse results throw.
    if (result < ARCHIVE_WARN) throw ImportError::extractionFailed(sanitizeUtf8(archive_error_string(reader)));
    return entry;
}

std::string entryName(archive_entry* entry) {
    // The UTF-8 form is preferred, then the raw one. Empty means no readable name, which extract
    // refuses.
    if (const char* name = archive_entry_pathname_utf8(entry)) return name;
    if (const char* name = archive_entry_pathname(entry)) return name;
    return {};
}

// "wp-content//a/./b/" as "wp-content/a/b".
std::string normalised(std::string_view name) {
    std::string result;
    for (std::string_view part : pathComponents(name)) {
        if (!result.empty()) result.push_back('/');
        result.append(part);
    }
    return result;
}

enum class NameVerdict { writable, unwritable, leaves };

// ".." leaves the destination only as a whole segment, and a backslash may stand for a
// separator on the system that wrote the package, so both count as separators here:
// "photo..jpg" is a legal name, "a\..\b" is not. Names that stay inside but cannot
// be written as they are on this system are skipped, not a reason to refuse the package.
NameVerdict judgeName(std::string_view name, const std::string& root) {
    // front() needs a non-empty name; extract refuses empty names before judging.
    if (name.front() == '/' || name.front() == '\\') return NameVerdict::leaves;
    std::size_t start = 0;
    // The <= lets the segment after the last separator be checked too; start then passes the size
    // and ends the loop. "a/.." and "a\..\b" both leave.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return NameVerdict::leaves;
        start = end + 1;
    }
    // Names reaching here hold no ".." segment. A backslash or NUL that remains makes the name
    // unwritable, not unsafe.
    if (name.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) return NameVerdict::unwritable;
    // What is left of the old rule: the name must lead strictly below the destination.
    std::string withoutDots(name);
    // Any ".." left is inside a segment and is harmless, so it becomes "__" before the final
    // check: "photo..jpg" is judged as "photo__jpg". Searching again from at is enough, since "__"
    // holds no dot.
    for (std::size_t at = withoutDots.find(".."); at != std::string::npos; at = withoutDots.find("..", at)) {
        withoutDots.replace(at, 2, "__");
    }
    return isSafeRelativePath(withoutDots, root) ? NameVerdict::writable : NameVerdict::leaves;
}

// Each name that the archive reader cuts at a NUL byte, as the reader hands it out, with
// the whole name. Nothing that bears such a name may be written: "shell.php\0.jpg" would
// become "shell.php".
using CutNames = std::map<std::string, std::string, std::less<>>;

CutNames cutNames(const std::filesystem::path& package) {
    CutNames cut;
    for (std::string& name : ZipEntryNames::read(package)) {
        const std::size_t nul = name.find('\0');
        // Only names holding a NUL are kept, keyed by the part before it, which is the name the
        // reader reports.
        if (nul != std::string::npos) cut.emplace(name.substr(0, nul), std::move(name));
    }
    return cut;
}

NameVerdict judgeName(std::string_view name, const std::string& root, const CutNames& cut) {
    const NameVerdict verdict = judgeName(name, root);
    // Only a writable verdict is downgraded; a name that leaves stays refused.
    return verdict == NameVerdict::writable && cut.contains(name) ? NameVerdict::unwritable : verdict;
}

// The name to show for an entry that is skipped.
std::string shownName(const std::string& name, const CutNames& cut) {
    const auto found = cut.find(name);
    std::string shown = escapeInvalidUtf8(found != cut.end() ? found->second : name);
    for (std::size_t at = shown.find('\0'); at != std::string::npos; at = shown.find('\0', at)) {
        // The replacement holds no NUL, so searching on from at cannot loop.
        shown.replace(at, 1, "\\x00");
    }
    return shown;
}

bool isSelected(const std::string& path, const PackageExtractor::Selection& selection) {
    // These two names count only at the package root; wp-content counts as the folder itself or
    // anything under it.
    if (path == "manifest.json") return selection.manifest;
    if (path == "database.sql.gz") return selection.database;
    return selection.wpContent && (path == "wp-content" || path.starts_with("wp-content/"));
}

enum class Kind { file, folder, other };

Kind kindOf(archive_entry* entry) {
    // A hard link counts as other even when its file type is regular.
    if (archive_entry_hardlink(entry) != nullptr) return Kind::other;
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG: return Kind::file;
    case AE_IFDIR: return Kind::folder;
    default: return Kind::other;
    }
}

std::optional<std::uint64_t> declaredSize(archive_entry* entry) {
    if (!archive_entry_size_is_set(entry)) return std::nullopt;
    const la_int64_t size = archive_entry_size(entry);
    // A negative declared size counts as unlimited, which saturates the total in the first pass.
    if (size < 0) return kNoLimit;
    return static_cast<std::uint64_t>(size);
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return b > kNoLimit - a ? kNoLimit : a + b; }

std::string manifestTooLarge() {
    // Shifting by 20 turns the byte limit into whole MiB.
    return "manifest.json is larger than " + std::to_string(PackageExtractor::kManifestMaxBytes >> 20) + " MiB";
}

// Copies the entry's data into `fd`, stopping at `limit` bytes; returns the bytes written.
std::uint64_t writeEntryData(archive* reader, int fd, std::uint64_t limit, const std::string& path) {
    std::array<char, 1 << 16> buffer{};
    std::uint64_t written = 0;
    for (;;) {
        const la_ssize_t count = archive_read_data(reader, buffer.data(), buffer.size());
        if (count == 0) return written;
        if (count < 0) throw ImportError::extractionFailed(sanitizeUtf8(archive_error_string(reader)));
        const auto size = static_cast<std::uint64_t>(count);
        // written never exceeds limit, so the subtraction cannot wrap. With a limit of 100 and 90
        // written, a 64-byte chunk throws.
        if (size > limit - written) {
            if (path == "manifest.json") throw ImportError::invalidPackage(manifestTooLarge());
            throw ImportError::extractionFailed(sanitizeUtf8(path) + " holds more data than it declares");
        }
        writeFully(fd, {buffer.data(), static_cast<std::size_t>(count)}, path);
        written += size;
    }
}

// Why an entry could not be written, named by its path in the package: the folder it is
// written to is a temporary one the user never sees.
std::string writeFailure(const std::string& path, std::error_code code) {
    const bool clash = code == std::errc::not_a_directory || code == std::errc::is_a_directory ||
                       code == std::errc::file_exists || code == std::errc::directory_not_empty;
    return sanitizeUtf8(path) + ": " +
           (clash ? "a file and a folder in the package clash on this path" : code.message());
}

}  // namespace

PackageExtractor::PackageExtractor(Log log, FreeSpaceSource freeSpace)
    : log_(std::move(log)), freeSpace_(std::move(freeSpace)) {}

void PackageExtractor::extract(const std::filesystem::path& package, const std::filesystem::path& destination,
                               Selection selection) const {
    const ScopedUtf8Locale utf8Names;
    const std::string root = destination.string();
    std::uint64_t declaredTotal = 0;
    const CutNames cut = cutNames(package);
    {
        ArchivePtr reader = openArchive(package);
        while (archive_entry* entry = nextEntry(reader.get())) {
            const std::string name = entryName(entry);
            if (name.empty()) throw ImportError::extractionFailed("the package holds an entry without a readable name");
            // Names are judged before the selection, so one unsafe name anywhere refuses the
            // package, even in a part not chosen.
            const NameVerdict verdict = judgeName(name, root, cut);
            if (verdict == NameVerdict::leaves) {
                throw ImportError::extractionFailed("the package holds an entry with an unsafe path: " +
                                                    sanitizeUtf8(name));
            }
            const std::string path = normalised(name);
            if (!isSelected(path, selection)) continue;
            if (verdict == NameVerdict::unwritable) {
                log_("Skipped " + shownName(name, cut) + ": a name that cannot be written here");
                continue;
            }
            if (kindOf(entry) == Kind::other) {
                log_("Skipped " + sanitizeUtf8(path) + ": not a regular file or folder");
            } else if (kindOf(entry) == Kind::file) {
                // An oversized manifest is refused from its declared size, before any byte is
                // written.
                if (path == "manifest.json" && declaredSize(entry).value_or(0) > kManifestMaxBytes) {
                    throw ImportError::invalidPackage(manifestTooLarge());
                }
                // Files without a declared size add 0 here; the second pass still caps them at the
                // remaining budget.
                declaredTotal = saturatingAdd(declaredTotal, declaredSize(entry).value_or(0));
            }
        }
    }
    // Free space is asked for once. The same figure checks the total and then bounds what the
    // second pass may write.
    const std::uint64_t available = freeSpace_(destination);
    if (declaredTotal > available) {
        throw ImportError::extractionFailed("the package needs " + std::to_string(declaredTotal) + " bytes but only " +
                                            std::to_string(available) + " are free");
    }

    // Kept outside the try so the handler can name the entry. It stays empty when the failure
    // comes before any entry, e.g. from RootFolder.
    std::string path;  // the entry being written
    try {
        RootFolder folder(destination);
        ArchivePtr reader = openArchive(package);
        std::uint64_t budget = available;
        while (archive_entry* entry = nextEntry(reader.get())) {
            const std::string name = entryName(entry);
            path = normalised(name);
            // Each entry gets the same judgment as in the first pass, so skipped and refused
            // entries are never written.
            if (!isSelected(path, selection) || judgeName(name, root, cut) != NameVerdict::writable) continue;
            const Kind kind = kindOf(entry);
            if (kind == Kind::folder) {
                // Naming a child makes the folder itself.
                folder.createParentFolders(path + "/-");
            } else if (kind == Kind::file) {
                folder.createParentFolders(path);
                UniqueFd fd = folder.createFile(path, 0644);
                // E.g. a declared size of 10 with a budget of 5 gives 5; more data than the limit
                // throws, instead of writing a truncated file.
                std::uint64_t limit = std::min(declaredSize(entry).value_or(kNoLimit), budget);
                if (path == "manifest.json") limit = std::min(limit, kManifestMaxBytes);
                // written never exceeds limit, and limit never exceeds budget, so budget cannot
                // drop below zero.
                budget -= writeEntryData(reader.get(), fd.get(), limit, path);
                // Closing can report a write failure, so its error is thrown with the entry's path
                // like any other.
                if (const int error = fd.close(); error != 0) throwErrno(error, path);
            }
        }
    } catch (const std::system_error& error) {
        // ImportError is not a std::system_error, so those thrown inside the try pass through
        // unchanged.
        if (path.empty()) throw ImportError::extractionFailed(error.what());
        throw ImportError::extractionFailed(writeFailure(path, error.code()));
    }
}

PackageExtractor::Contents PackageExtractor::contentsOf(const std::filesystem::path& package) noexcept {
    Contents contents;
    try {
        const ScopedUtf8Locale utf8Names;
        const CutNames cut = cutNames(package);
        ArchivePtr reader = openArchive(package);
        while (archive_entry* entry = nextEntry(reader.get())) {
            const std::string name = entryName(entry);
            const Kind kind = kindOf(entry);
            // What extraction would skip is not there for the steps.
            if (kind == Kind::other || cut.contains(name)) continue;
            const std::string path = normalised(name);
            if (path == "database.sql.gz" && kind == Kind::file) contents.database = true;
            // wp-content itself counts only as a folder; any file or folder below it counts.
            if (path == "wp-content" ? kind == Kind::folder : path.starts_with("wp-content/"))
                contents.wpContent = true;
        }
    } catch (...) {
        // Any failure, including an unreadable archive, reports that nothing is there.
        return {};
    }
    return contents;
}

}  // namespace qvrn
