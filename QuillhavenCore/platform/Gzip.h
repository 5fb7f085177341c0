#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>

namespace qvrn {

// A gzip stream could not be made or read. The message is gzip's own kind of text
// ("unexpected end of file", "invalid stored block lengths", ...).
class GzipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The inflated data would pass the caller's limit: a bomb, or more than the disk holds.
class GzipOutputLimitExceeded : public GzipError {
public:
    explicit GzipOutputLimitExceeded(std::uint64_t limit);
    std::uint64_t limit() const noexcept { return limit_; }

private:
    std::uint64_t limit_;
};

// Streams `input` into `output` as one gzip member (RFC 1952) at `level` (1-9).
// Throws GzipError; the caller owns (and discards) a partial output. `stopped`, when
// given, is asked between pieces; true ends the work with GzipError("stopped").
void gzipStream(int input, int output, int level = 9, const std::function<bool()>& stopped = {});

// Inflates every gzip member of `input` in turn into `output` and returns the bytes
// written. Input that is not gzip or a cut-off stream throws GzipError; output that would
// pass `maxOutputBytes` throws GzipOutputLimitExceeded. A failed write of the output (a
// full disk) throws the file system's std::system_error, so the caller can tell it apart
// from bad input. `stopped`, when given, is asked between pieces; true ends the work with
// GzipError("stopped").
std::uint64_t gunzipStream(int input, int output, std::uint64_t maxOutputBytes,
                           const std::function<bool()>& stopped = {});

// True when the file's first two bytes are the gzip magic; the file offset does not move.
bool hasGzipMagic(int input);

}  // namespace qvrn
