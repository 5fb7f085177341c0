// Reads arbitrary bytes as a bundle and compares every step with a plain in-memory
// reading of the format: the same entries, the same data, and the same error at the
// same place. The reader must never fail with anything but its own error types.
#include "transfer/BundleReader.h"
#include "transfer/BundleError.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qvrn::BundleError;

// One entry as both readers report it; the defaulted equality compares all four fields, so path,
// hash text, declared length and copied bytes must all agree.
struct Entry {
    std::string path;
    std::optional<std::string> sha256;
    std::uint64_t dataLen = 0;
    std::string data;  // empty when the entry was skipped
    bool operator==(const Entry&) const = default;
};

// The result of one reading, compared whole by sameEntries; version stays 0 unless the header
// named another version.
struct Outcome {
    std::vector<Entry> entries;
    std::optional<BundleError::Kind> error;  // none: a clean end
    std::uint32_t version = 0;  // for unsupportedVersion
};

bool sameEntries(const Outcome& a, const Outcome& b) {
    return a.entries == b.entries && a.error == b.error && a.version == b.version;
}

// Which entries have their data copied (bit set) rather than skipped, and the data limit.
struct Plan {
    std::uint8_t copyMask = 0;
    std::uint64_t maxEntryBytes = 0;
    // Entry indexes wrap every eight bits: with copyMask 0b00000101, entries 0, 2, 8 and 10 are
    // copied and the rest skipped.
    bool copies(std::size_t index) const { return ((copyMask >> (index % 8)) & 1) != 0; }
};

// Walks from the last byte down, shifting left, so the first byte ends lowest: bytes 01 02 00 00
// give 0x0201 = 513. Callers pass at most 8 bytes, so nothing is shifted out.
std::uint64_t littleEndian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // Lead bytes C0 and C1 could only start overlong two-byte forms, so they fall to the
        // rejecting branch along with 80..BF and F5..FF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // Checked before any continuation byte is read, so a sequence cut off by the end of the
        // text is rejected instead of read past it.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms decode below their range: E0 80 80 gives 0, under 0x800. ED A0 80 gives
        // 0xD800 and F4 90 80 80 gives 0x110000, both refused on the next line.
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return false;
        if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        out += digits[static_cast<unsigned char>(c) >> 4];
        out += digits[static_cast<unsigned char>(c) & 0x0F];
    }
    return out;
}

Outcome readPlainly(std::string_view bundle, const Plan& plan) {
    Outcome outcome;
    // Records the kind and returns a copy of the outcome, keeping the entries already read.
    auto fail = [&](BundleError::Kind kind) {
        outcome.error = kind;
        return outcome;
    };
    // A bundle shorter than the eight magic bytes is truncated whatever those bytes are; version
    // and flags are likewise checked only once their bytes are present.
    if (bundle.size() < 8) return fail(BundleError::Kind::truncated);
    if (bundle.substr(0, 8) != "QVRNBND1") return fail(BundleError::Kind::badMagic);
    if (bundle.size() < 12) return fail(BundleError::Kind::truncated);
    const auto version = static_cast<std::uint32_t>(littleEndian(bundle.substr(8, 4)));
    if (version != 1) {
        outcome.version = version;
        return fail(BundleError::Kind::unsupportedVersion);
    }
    if (bundle.size() < 16) return fail(BundleError::Kind::truncated);
    // Only bit 0 of the flags word matters: when set, every entry carries 32 hash bytes after its
    // path.
    const bool hashes = (littleEndian(bundle.substr(12, 4)) & 1) != 0;

    std::size_t at = 16;
    // at never passes bundle.size(), since it only advances by counts that fit, so the subtraction
    // cannot wrap.
    auto take = [&](std::size_t count, std::string_view& out) {
        if (bundle.size() - at < count) return false;
        out = bundle.substr(static_cast<std::size_t>(at), count);
        at += count;
        return true;
    };
    while (true) {
        // Ending exactly between entries is the only clean end; any partial header below is
        // truncated.
        if (at >= bundle.size()) return outcome;
        std::string_view field;
        if (!take(4, field)) return fail(BundleError::Kind::truncated);
        const std::uint64_t pathLen = littleEndian(field);
        if (pathLen == 0 || pathLen > 4096) return fail(BundleError::Kind::badPath);
        Entry entry;
        if (!take(static_cast<std::size_t>(pathLen), field)) return fail(BundleError::Kind::truncated);
        if (!validUtf8(field)) return fail(BundleError::Kind::badPath);
        entry.path = field;
        if (hashes) {
            if (!take(32, field)) return fail(BundleError::Kind::truncated);
            entry.sha256 = "sha256:" + hex(field);
        }
        if (!take(8, field)) return fail(BundleError::Kind::truncated);
        entry.dataLen = littleEndian(field);
        if (entry.dataLen > plan.maxEntryBytes) return fail(BundleError::Kind::truncated);
        // Data that runs past the end is a cut-short bundle, copied or skipped; an entry
        // whose data could not be copied is not reported.
        const bool whole = bundle.size() - at >= entry.dataLen;
        // A copied entry with short data fails before it is pushed, while a skipped one is pushed
        // and then fails, matching what readWithReader keeps after its pop_back.
        if (plan.copies(outcome.entries.size())) {
            if (!whole) return fail(BundleError::Kind::truncated);
            entry.data = bundle.substr(at, static_cast<std::size_t>(entry.dataLen));
        }
        outcome.entries.push_back(std::move(entry));
        if (!whole) return fail(BundleError::Kind::truncated);
        // Read from the stored entry because entry has been moved into the vector.
        at += static_cast<std::size_t>(outcome.entries.back().dataLen);
    }
}

// A file in memory that the reader opens by path, refilled for every input.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("fuzz", 0)) {
        if (fd_ < 0) std::abort();
    }
    void fill(std::string_view bytes) const {
        // Truncating to zero drops the bytes of any longer earlier input; the write starts at
        // offset 0 and the offset is rewound for the next reader.
        if (::ftruncate(fd_, 0) != 0) std::abort();
        if (!bytes.empty() && ::pwrite(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
            std::abort();
        }
        ::lseek(fd_, 0, SEEK_SET);
    }
    std::string contents() const {
        // The size comes from seeking to the end, so this returns everything written since the
        // last fill.
        std::string out(static_cast<std::size_t>(::lseek(fd_, 0, SEEK_END)), '\0');
        if (::pread(fd_, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) std::abort();
        return out;
    }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

Outcome readWithReader(const MemoryFile& bundle, const MemoryFile& output, const Plan& plan) {
    Outcome outcome;
    try {
        qvrn::BundleReader reader(bundle.path(), plan.maxEntryBytes);
        while (auto header = reader.nextHeader()) {
            Entry entry{header->path, header->sha256, header->dataLen, {}};
            const bool copy = plan.copies(outcome.entries.size());
            outcome.entries.push_back(entry);
            if (copy) {
                // Emptied before each copy so contents() holds this entry's bytes alone.
                output.fill({});
                reader.copyData(*header, output.fd());
                outcome.entries.back().data = output.contents();
            } else {
                reader.skip(*header);
            }
        }
        reader.close();
        reader.close();
    } catch (const BundleError& error) {
        outcome.error = error.kind();
        // The version is kept only for this kind, as readPlainly stores it.
        if (error.kind() == BundleError::Kind::unsupportedVersion) outcome.version = error.version();
        // An entry whose data could not be copied whole is not reported.
        if (!outcome.entries.empty() && outcome.entries.back().data.size() != outcome.entries.back().dataLen &&
            plan.copies(outcome.entries.size() - 1)) {
            outcome.entries.pop_back();
        }
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // data[1] % 8 picks the limit: 13 gives index 5, UINT64_MAX - 1; the last one, 1u << 20, is
    // 1048576 bytes.
    static const std::uint64_t limits[] = {0, 1, 7, 64, 4096, UINT64_MAX - 1, UINT64_MAX, 1u << 20};
    const Plan plan{data[0], limits[data[1] % 8]};
    const std::string_view bundle(reinterpret_cast<const char*>(data) + 2, size - 2);

    // Static, so both memory files are created once and refilled for each input.
    static const MemoryFile input;
    static const MemoryFile output;
    input.fill(bundle);

    const Outcome expected = readPlainly(bundle, plan);
    const Outcome actual = readWithReader(input, output, plan);
    // Any difference in entries, error kind or version aborts, which the fuzzer reports as a
    // crash.
    if (!sameEntries(expected, actual)) std::abort();
    return 0;
}
