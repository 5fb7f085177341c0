/*
 * Builds the gzip-step errors: each factory picks a kind, and messageFor turns the kind and detail
 * into what(), while kind() and detail() keep both for callers. dumpNotCompressed carries an empty
 * detail.
 */
#include "transfer/CompressionError.h"

#include <utility>

namespace qvrn {

namespace {

std::string messageFor(CompressionError::Kind kind, const std::string& detail) {
    switch (kind) {
    case CompressionError::Kind::gzipFailed: return "Compression failed: " + detail;
    case CompressionError::Kind::outputNotOpened: return "Could not open " + detail + " for gzip output";
    case CompressionError::Kind::dumpNotCompressed: return "Failed to compress SQL dump";
    }
    // This is reached only for a kind outside the enum, and then the bare detail becomes the
    // message.
    return detail;
}

}  // namespace

CompressionError::CompressionError(Kind kind, std::string detail)
    : std::runtime_error(messageFor(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

CompressionError CompressionError::gzipFailed(std::string detail) { return {Kind::gzipFailed, std::move(detail)}; }

CompressionError CompressionError::outputNotOpened(const std::filesystem::path& output) {
    return {Kind::outputNotOpened, output.string()};
}

// The message for this kind ignores the detail, so it is left empty.
CompressionError CompressionError::dumpNotCompressed() { return {Kind::dumpNotCompressed, {}}; }

}  // namespace qvrn
