/*
 * Compresses and decompresses gzip streams between two file descriptors through zlib, in 256 KiB
 * pieces. Deflater and Inflater each own a z_stream for one call and free it on any exit,
 * including a throw. gzipStream reads until end of input and then finishes one member.
 * gunzipStream feeds input as zlib consumes it, resets at the end of each member and counts every
 * byte written against the caller's limit. Both ask the stopped callback once per loop turn, and
 * output errors surface as the std::system_error of writeFully.
 */
#include "platform/Gzip.h"

#include "platform/FdIo.h"

#include <cstring>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace qvrn {

namespace {

constexpr std::size_t pieceBytes = 262144;
constexpr int gzipWindowBits = 15 + 16;  // 32 KiB window with gzip framing

// Called right after the failing read, before anything else can change errno.
std::string errnoText() { return std::generic_category().message(errno); }

std::size_t readPiece(int input, std::vector<unsigned char>& buffer) {
    ssize_t count = readRetrying(input, buffer.data(), buffer.size());
    // Read failures of the input become GzipError, unlike write failures of the output.
    if (count < 0) throw GzipError(errnoText());
    return static_cast<std::size_t>(count);
}

void writePiece(int output, const std::vector<unsigned char>& buffer, std::size_t count) {
    writeFully(output, {reinterpret_cast<const char*>(buffer.data()), count}, "Cannot write the decompressed data");
}

std::string zlibText(const z_stream& stream, int code) {
    // Uses zlib's own message when it set one, else the bare return code.
    if (stream.msg != nullptr) return stream.msg;
    return "zlib error " + std::to_string(code);
}

class Deflater {
public:
    explicit Deflater(int level) {
        // Memory level 8 and the default strategy are zlib's usual settings; only the level comes
        // from the caller.
        if (deflateInit2(&stream, level, Z_DEFLATED, gzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw GzipError("could not start compression");
        }
    }
    ~Deflater() { deflateEnd(&stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    z_stream stream{};
};

class Inflater {
public:
    Inflater() {
        if (inflateInit2(&stream, gzipWindowBits) != Z_OK) throw GzipError("could not start decompression");
    }
    ~Inflater() { inflateEnd(&stream); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    z_stream stream{};
};

}  // namespace

GzipOutputLimitExceeded::GzipOutputLimitExceeded(std::uint64_t limit)
    : GzipError("decompressed data exceeds " + std::to_string(limit) + " bytes"), limit_(limit) {}

void gzipStream(int input, int output, int level, const std::function<bool()>& stopped) {
    Deflater deflater(level);
    z_stream& stream = deflater.stream;
    std::vector<unsigned char> in(pieceBytes);
    std::vector<unsigned char> out(pieceBytes);
    int flush = Z_NO_FLUSH;
    // Each turn reads one piece; an empty read switches to Z_FINISH, so the last turn flushes the
    // data and writes the trailer.
    while (flush != Z_FINISH) {
        if (stopped && stopped()) throw GzipError("stopped");
        std::size_t count = readPiece(input, in);
        flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(count);
        int result = Z_OK;
        // deflate is called again for as long as it fills the whole output buffer, since a full
        // buffer may mean more output is pending.
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            result = deflate(&stream, flush);
            if (result == Z_STREAM_ERROR) throw GzipError(zlibText(stream, result));
            writePiece(output, out, out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
        // After the finishing turn deflate must report Z_STREAM_END; anything else means the
        // trailer was not written.
        if (flush == Z_FINISH && result != Z_STREAM_END) throw GzipError(zlibText(stream, result));
    }
}

std::uint64_t gunzipStream(int input, int output, std::uint64_t maxOutputBytes, const std::function<bool()>& stopped) {
    Inflater inflater;
    z_stream& stream = inflater.stream;
    std::vector<unsigned char> in(pieceBytes);
    std::vector<unsigned char> out(pieceBytes);
    std::uint64_t written = 0;
    bool inMember = false;
    bool sawMember = false;
    bool endOfInput = false;
    for (;;) {
        if (stopped && stopped()) throw GzipError("stopped");
        // New input is read only when zlib has used all of the last piece.
        if (stream.avail_in == 0 && !endOfInput) {
            std::size_t count = readPiece(input, in);
            endOfInput = count == 0;
            stream.next_in = in.data();
            stream.avail_in = static_cast<uInt>(count);
        }
        if (stream.avail_in == 0 && endOfInput) {
            // Empty input, with no member started, and input that ends inside a member both fail;
            // ending right after the end of a member is success.
            if (inMember || !sawMember) throw GzipError("unexpected end of file");
            return written;
        }
        inMember = sawMember = true;
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        int result = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR only means no progress this turn, as when the input piece ran out; the loop
        // then reads more.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            throw GzipError(zlibText(stream, result));
        }
        std::size_t produced = out.size() - stream.avail_out;
        // The test subtracts rather than adds so it cannot overflow, because written never passes
        // maxOutputBytes. Example: with a limit of 1000 and 900 written, a piece of 200 throws
        // before any of it is written.
        if (produced > maxOutputBytes - written) {
            throw GzipOutputLimitExceeded(maxOutputBytes);
        }
        writePiece(output, out, produced);
        written += produced;
        // At the end of a member the inflater is reset to read another header, so any trailing
        // bytes that are not a gzip header then fail as bad input.
        if (result == Z_STREAM_END) {
            // Concatenated members decompress to the concatenation of their contents.
            inflateReset(&stream);
            inMember = false;
        }
    }
}

bool hasGzipMagic(int input) {
    unsigned char magic[2] = {0, 0};
    // pread at offset 0 leaves the descriptor's offset where it was; a file shorter than two
    // bytes, or a read error, gives false.
    ssize_t count = ::pread(input, magic, sizeof magic, 0);
    return count == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

}  // namespace qvrn
