#pragma once

#include <cstddef>
#include <functional>

namespace qvrn {

// gzipStream on several cores: one gzip member (RFC 1952) at `level`, whose blocks of
// input are deflated on `threads` threads at once. Each block is primed with the 32 KiB
// of input before it and ends on a byte boundary, so the pieces join into one deflate
// stream that any inflater reads, compressed within a fraction of a percent of what one
// thread makes. The bytes depend on the input and level alone, never on the thread count.
//
// Throws GzipError (and GzipError("stopped") when `stopped` answers true between rounds);
// the caller owns (and discards) a partial output.
struct ParallelGzip {
    static constexpr std::size_t blockBytes = 262144;

    // threads: 0 for one per processor.
    static void compress(int input, int output, int level, unsigned threads = 0,
                         const std::function<bool()>& stopped = {});
};

}  // namespace qvrn
