// Feeds arbitrary bytes to the bundle reader, the gzip reader and the safe-path test, the
// three places where a remote site's bytes meet local files. Nothing may crash, read or
// write past the entry sizes, or call a path safe that could leave its root.
#include "platform/Gzip.h"
#include "platform/UniqueFd.h"
#include "transfer/BundleError.h"
#include "transfer/BundleReader.h"
#include "transfer/SafeRelativePath.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

namespace {

qvrn::UniqueFd memoryFile(std::string_view bytes) {
    // The write leaves the offset at the end, so it is rewound before the file is handed on.
    qvrn::UniqueFd fd(::memfd_create("fuzz", MFD_CLOEXEC));
    if (!fd || ::write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::lseek(fd.get(), 0, SEEK_SET);
    return fd;
}

void readBundle(std::string_view bytes) {
    qvrn::UniqueFd input = memoryFile(bytes);
    // Copied data goes to /dev/null: only the reading is exercised, not the bytes.
    qvrn::UniqueFd sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const std::string root = "/srv/site/wp-content";
    try {
        qvrn::BundleReader reader("/proc/self/fd/" + std::to_string(input.get()), 1 << 20);
        // Alternates, starting with a copy, so both copyData and skip run on the same input.
        bool copy = true;
        while (auto header = reader.nextHeader()) {
            if (header->path.empty() || header->path.size() > 4096) std::abort();
            // Any path the test accepts must join to something starting with root and a slash,
            // with no /../ segment, and must normalize to a non-empty path.
            if (qvrn::isSafeRelativePath(header->path, root)) {
                std::string full = qvrn::joinUnderRoot(root, header->path).string();
                if (!full.starts_with(root + "/") || full.find("/../") != std::string::npos) std::abort();
                if (qvrn::normalizedRelativePath(header->path).empty()) std::abort();
            }
            if (copy) {
                reader.copyData(*header, sink.get());
            } else {
                reader.skip(*header);
            }
            copy = !copy;
        }
    } catch (const qvrn::BundleError&) {
    } catch (const std::system_error&) {
    }
}

void inflate(std::string_view bytes) {
    qvrn::UniqueFd input = memoryFile(bytes);
    qvrn::UniqueFd output(::memfd_create("fuzz-out", MFD_CLOEXEC));
    try {
        // The limit of 1 << 16, 65536 bytes, must bound the count returned, and that count must
        // equal the output file's size.
        std::uint64_t written = qvrn::gunzipStream(input.get(), output.get(), 1 << 16);
        if (written > (1 << 16) || static_cast<std::uint64_t>(::lseek(output.get(), 0, SEEK_END)) != written)
            std::abort();
    } catch (const qvrn::GzipError&) {
    }
}

}  // namespace

// Every input goes through both checks; failures the readers signal with their own error types are
// caught inside each.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    readBundle(bytes);
    inflate(bytes);
    return 0;
}
