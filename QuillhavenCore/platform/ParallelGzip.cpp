#include "platform/ParallelGzip.h"

#include "platform/FdIo.h"
#include "platform/Gzip.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>
#include <zlib.h>

namespace qvrn {

namespace {

constexpr std::size_t windowBytes = 32768;
constexpr int rawWindowBits = -15;  // no zlib or gzip framing: the pieces are joined here

// Fills `buffer` from `input` unless the input ends first; the count read.
std::size_t readUpTo(int input, unsigned char* buffer, std::size_t size) {
    std::size_t total = 0;
    while (total < size) {
        ssize_t count = readRetrying(input, buffer + total, size - total);
        if (count < 0) throw GzipError(std::generic_category().message(errno));
        if (count == 0) break;
        total += static_cast<std::size_t>(count);
    }
    return total;
}

void write(int output, const unsigned char* bytes, std::size_t count) {
    writeFully(output, {reinterpret_cast<const char*>(bytes), count}, "Cannot write the compressed data");
}

// The header zlib itself writes for a gzip member: no name, no time, the level's hint,
// Unix as the system.
std::array<unsigned char, 10> header(int level) {
    const unsigned char hint = level == 9 ? 2 : (level == 1 ? 4 : 0);
    return {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, hint, 3};
}

// One block on its way through: the window before it and its own bytes in `input`, its
// raw deflate bytes and CRC once a worker is done with it.
struct Block {
    std::vector<unsigned char> input;
    std::size_t primedBytes = 0;  // the window of input before the block, at the front of `input`
    std::vector<unsigned char> output;
    uLong crc = 0;
    std::string error;
    bool done = false;
};

// Deflates the block after priming the window with the bytes before it, ending on a byte
// boundary with an empty stored block so that the next block's bytes can follow.
void deflateBlock(Block& block, int level) {
    const unsigned char* data = block.input.data() + block.primedBytes;
    const std::size_t size = block.input.size() - block.primedBytes;
    block.crc = crc32(0L, data, static_cast<uInt>(size));
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, rawWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        block.error = "could not start compression";
        return;
    }
    if (block.primedBytes > 0) deflateSetDictionary(&stream, block.input.data(), static_cast<uInt>(block.primedBytes));
    // Room for the worst case and the flush marker, so one call does the whole block.
    block.output.resize(deflateBound(&stream, static_cast<uLong>(size)) + 16);
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = block.output.data();
    stream.avail_out = static_cast<uInt>(block.output.size());
    const int result = deflate(&stream, Z_SYNC_FLUSH);
    if (result != Z_OK || stream.avail_in != 0 || stream.avail_out == 0) {
        block.error = stream.msg != nullptr ? stream.msg : "zlib error " + std::to_string(result);
    }
    block.output.resize(block.output.size() - stream.avail_out);
    deflateEnd(&stream);
}

// Blocks numbered in input order pass through a ring of slots: this thread reads them in
// and writes them out in order, the workers deflate whichever is next, so a slow block
// holds up only the writing, never the other workers.
class BlockRing {
public:
    BlockRing(unsigned threads, int level) : slots_(2 * std::size_t{threads}), level_(level) {
        workers_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }

    ~BlockRing() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        workers_.clear();
    }

    BlockRing(const BlockRing&) = delete;
    BlockRing& operator=(const BlockRing&) = delete;

    bool full() const { return read_ - written_ == slots_.size(); }
    bool empty() const { return read_ == written_; }

    // The slot for the next block read, free once its last block was written.
    Block& nextFree() { return slots_[read_ % slots_.size()]; }

    void submit() {
        {
            const std::lock_guard lock(mutex_);
            slots_[read_ % slots_.size()].done = false;
            ++read_;
        }
        wake_.notify_one();
    }

    // Waits for the oldest block, which the caller writes and then releases.
    Block& oldest() {
        std::unique_lock lock(mutex_);
        Block& block = slots_[written_ % slots_.size()];
        finished_.wait(lock, [&] { return block.done; });
        return block;
    }

    void release() {
        const std::lock_guard lock(mutex_);
        ++written_;
    }

private:
    void work() {
        for (;;) {
            Block* block = nullptr;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || claimed_ < read_; });
                if (stopping_) return;
                block = &slots_[claimed_++ % slots_.size()];
            }
            block->error.clear();
            try {
                deflateBlock(*block, level_);
            } catch (const std::exception& error) {  // no memory for the output
                block->error = error.what();
            }
            {
                const std::lock_guard lock(mutex_);
                block->done = true;
            }
            finished_.notify_one();
        }
    }

    std::vector<Block> slots_;
    const int level_;
    std::mutex mutex_;
    std::condition_variable wake_;  // workers: a block was read, or stop
    std::condition_variable finished_;  // this thread: a block was deflated
    std::size_t read_ = 0;  // blocks handed to the workers
    std::size_t claimed_ = 0;  // blocks a worker took
    std::size_t written_ = 0;  // blocks written out
    bool stopping_ = false;
    std::vector<std::jthread> workers_;  // last: joined before the slots go
};

}  // namespace

void ParallelGzip::compress(int input, int output, int level, unsigned threads, const std::function<bool()>& stopped) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    const auto head = header(level);
    write(output, head.data(), head.size());

    BlockRing ring(threads, level);
    std::vector<unsigned char> window;  // the last input bytes, which prime the next block
    window.reserve(windowBytes);
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint32_t totalBytes = 0;  // modulo 2^32, as the trailer wants it
    auto writeOldest = [&] {
        Block& block = ring.oldest();
        if (!block.error.empty()) throw GzipError(block.error);
        write(output, block.output.data(), block.output.size());
        crc = crc32_combine(crc, block.crc, static_cast<z_off_t>(block.input.size() - block.primedBytes));
        ring.release();
    };
    // Every block ends alike and an empty final block closes the stream, so the bytes
    // depend on where blocks fall in the input alone.
    for (bool more = true; more;) {
        if (stopped && stopped()) throw GzipError("stopped");
        if (ring.full()) writeOldest();
        Block& block = ring.nextFree();
        block.input.resize(window.size() + blockBytes);
        std::copy(window.begin(), window.end(), block.input.begin());
        const std::size_t count = readUpTo(input, block.input.data() + window.size(), blockBytes);
        if (count == 0) break;
        more = count == blockBytes;
        block.primedBytes = window.size();
        block.input.resize(window.size() + count);
        totalBytes += static_cast<std::uint32_t>(count);
        const std::size_t keep = std::min(windowBytes, block.input.size());
        window.assign(block.input.end() - static_cast<std::ptrdiff_t>(keep), block.input.end());
        ring.submit();
    }
    while (!ring.empty()) writeOldest();
    // The final block: fixed codes, nothing but the end-of-block symbol.
    const std::array<unsigned char, 2> finalBlock{0x03, 0x00};
    write(output, finalBlock.data(), finalBlock.size());
    std::array<unsigned char, 8> trailer{};
    for (int i = 0; i < 4; ++i) {
        trailer[i] = static_cast<unsigned char>(crc >> (8 * i));
        trailer[4 + i] = static_cast<unsigned char>(totalBytes >> (8 * i));
    }
    write(output, trailer.data(), trailer.size());
}

}  // namespace qvrn
