#include "rewrite/ParallelDumpRewriteStream.h"

#include "platform/ByteChunk.h"
#include "platform/FdIo.h"
#include "sqldump/CompoundBodyTracker.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace qvrn {

namespace {

// What is read at a time once a block is full and only where it ends is wanted: the bytes
// after that are copied to the next block.
constexpr std::size_t kLineEndReadBytes = 64u << 10;
// What is read at a time when there is nothing to rewrite, or a long line is gathered.
constexpr std::size_t kPassReadBytes = 1u << 20;
// A long line's output goes to the sink in pieces of this size as it is rewritten.
constexpr std::size_t kSpillBytes = 1u << 20;
// A buffer grown by one long line is given back once the line is out.
constexpr std::size_t kKeptBytes = 4u << 20;

// How much output is written before its write-back to storage is started.
constexpr std::uint64_t kWriteBackBytes = 8u << 20;

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Where the last line of `text` begins.
std::size_t lastLineStart(std::string_view text) {
    const void* feed = ::memrchr(text.data(), '\n', text.size());
    return feed == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
}

// Whether the last line of a block (which ends with a line feed) looks like it leaves an
// INSERT statement open: a row followed by ",", or an INSERT line ending in "VALUES".
// Only a guess: a wrong one costs a second rewrite of the next block, never wrong bytes.
bool looksLeftOpen(std::string_view block) {
    std::string_view line = block.substr(0, block.size() - 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) return false;
    if (line.back() == ',') return true;
    if (line.size() < 6) return false;
    std::string_view last = line.substr(line.size() - 6);
    return std::equal(last.begin(), last.end(), "VALUES", [](char a, char b) { return asciiUpper(a) == b; });
}

// Whether the last line of a block (which ends with a line feed) looks like it leaves a
// statement of any kind open: code that does not end with ";". A guess, as above.
bool looksStatementOpen(std::string_view block) {
    std::string_view line = block.substr(0, block.size() - 1);
    // memrchr: rfind() goes back a byte at a time through a line of a megabyte.
    line.remove_prefix(lastLineStart(line));
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.remove_suffix(1);
    while (!line.empty() && static_cast<unsigned char>(line.front()) <= ' ') line.remove_prefix(1);
    return !line.empty() && line.back() != ';' && !line.starts_with("--") && !line.starts_with('#');
}

// Whether `line` is the client's DELIMITER command, and then whether it sets a delimiter
// other than ";", under which a routine's body runs over lines whose ";" end no statement.
std::optional<bool> ownDelimiterCommand(std::string_view line) {
    if (!CompoundBodyTracker::isDelimiterCommand(line)) return std::nullopt;
    std::size_t start = line.find_first_not_of(" \t");
    start = line.find_first_not_of(" \t", start + std::string_view("delimiter").size());
    const std::size_t end = std::min(line.size(), line.find_first_of(" \t\r", start));
    return start == std::string_view::npos || line.substr(start, end - start) != ";";
}

// Follows the DELIMITER commands at the line starts of `text` (as dump tools write them),
// sixteen bytes at a time: routine text is mostly short lines, row dumps long ones.
void followDelimiterCommands(std::string_view text, bool& ownDelimiter) {
    const auto lineAt = [&](std::size_t start) {
        if ((text[start] | 0x20) != 'd') return;
        const std::size_t end = std::min(text.size(), text.find('\n', start));
        if (const auto own = ownDelimiterCommand(text.substr(start, end - start))) ownDelimiter = *own;
    };
    if (!text.empty()) lineAt(0);
    const ByteChunk::Lanes feed = ByteChunk::splat('\n');
    std::size_t at = 0;
    for (; text.size() - at > ByteChunk::kSize; at += ByteChunk::kSize) {
        for (std::uint32_t marked = ByteChunk::bits(ByteChunk::load(text.data() + at) == feed); marked != 0;
             marked &= marked - 1) {
            lineAt(at + static_cast<std::size_t>(std::countr_zero(marked)) + 1);
        }
    }
    for (; at + 1 < text.size(); ++at) {
        if (text[at] == '\n') lineAt(at + 1);
    }
}

// Whether a line (up to its line feed) ends a statement or a row: ";" or "," last.
bool endsRowOrStatement(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line.ends_with(';') || line.ends_with(',');
}

}  // namespace

// A block's input, in a buffer that only grows, so that reading into it costs no clearing.
class InputBytes {
public:
    std::string_view view() const { return {bytes_.data(), size_}; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    char front() const { return bytes_[0]; }
    char back() const { return bytes_[size_ - 1]; }
    void clear() { size_ = 0; }
    void truncate(std::size_t size) { size_ = std::min(size, size_); }
    // Where `count` more bytes go; grow() then takes them in.
    char* room(std::size_t count) {
        if (bytes_.size() - size_ < count) bytes_.resize(std::max(size_ + count, bytes_.size() * 2));
        return bytes_.data() + size_;
    }
    void grow(std::size_t count) { size_ += count; }
    void append(std::string_view text) {
        if (text.empty()) return;
        std::memcpy(room(text.size()), text.data(), text.size());
        grow(text.size());
    }

private:
    std::string bytes_;
    std::size_t size_ = 0;
};

struct ParallelDumpRewriteStream::Block {
    InputBytes input;  // whole lines, each with its line feed; the final block may end without one
    std::string output;
    bool unchanged = false;  // the output is the input, and `output` holds nothing
    std::size_t sequence = 0;
    std::size_t valuesTooDeep = 0;
    bool rowsFirst = false;  // its first line is a row, which depends on the lines before
    bool assumedInside = false;  // the statement state the rewrite started from
    bool endsInside = false;
    bool assumedOpen = false;
    bool endsOpenStatement = false;
    // The quoting the rewrite started from: exact, or a guess of the mode alone.
    SqlDumpLineRewriter::Quoting startQuoting;
    bool exactStart = false;
    SqlDumpLineRewriter::Quoting endQuoting;
    std::size_t modeStatements = 0;
    SqlDumpLineRewriter::ModeLog modeLog;  // what they were and the mode each left, from the guess
    bool last = false;
    bool rewriteTail = false;  // the final block's text after its last line feed is a line too
    // The line left open before the block, ended in it and rewritten in turn, and where the
    // rest of the block begins.
    std::string lead;
    std::size_t leadTooDeep = 0;
    std::size_t restStart = 0;
    // Rewritten are the bytes up to `consumed` (of the rest); after it lines that end inside quoted text.
    std::size_t consumed = 0;
    bool endsOpen = false;
    SqlTextReader endReader;  // where the block's end stands, when it ends open
    bool done = false;
    std::exception_ptr error;

    std::string_view rewritten() const {
        return unchanged ? input.view().substr(restStart, consumed) : std::string_view(output);
    }
};

ParallelDumpRewriteStream::ParallelDumpRewriteStream(std::string_view from, std::string_view to, Sink sink,
                                                     Options options)
    : ParallelDumpRewriteStream(std::vector<AddressReplacer::Change>{{std::string(from), std::string(to)}},
                                std::move(sink), options) {}

ParallelDumpRewriteStream::ParallelDumpRewriteStream(const std::vector<AddressReplacer::Change>& changes, Sink sink,
                                                     Options options)
    : replacer_(changes),
      sink_(std::move(sink)),
      threads_(options.threads != 0 ? options.threads : std::clamp(std::thread::hardware_concurrency(), 1u, 8u)),
      blockBytes_(std::max<std::size_t>(options.blockBytes, 1)),
      maxLineBytes_(options.maxLineBytes),
      longLineBytes_(std::max<std::size_t>(options.longLineBytes, 1)),
      ownWriter_(options.sinkThread),
      server_(options.server) {
    quoting_.mode.setServer(server_);
    // Enough blocks for every worker to have one in hand and one waiting, plus the one
    // being filled and the one being written.
    const std::size_t slots = threads_ <= 1 ? 2 : std::size_t{threads_} + threads_ / 2 + 2;
    slots_.reserve(slots);
    for (std::size_t i = 0; i < slots; ++i) slots_.push_back(std::make_unique<Block>());
}

ParallelDumpRewriteStream::ParallelDumpRewriteStream(std::string_view from, std::string_view to, OutputFile file,
                                                     Options options)
    : ParallelDumpRewriteStream(from, to, Sink{}, options) {
    useFile(std::move(file));
}

// The file is written in the dump's order by a thread of its own: writers of one file
// take its lock in turn, so workers writing their own blocks spun on each other (most of
// the system time of a rewrite) rather than copying in parallel; and the thread reading
// the dump goes on reading while the output is copied into the page cache.
void ParallelDumpRewriteStream::useFile(OutputFile file) {
    ownWriter_ = true;
    sink_ = fileSink(std::move(file));
}

ParallelDumpRewriteStream::Sink ParallelDumpRewriteStream::fileSink(OutputFile file) {
    const off_t offset = ::lseek(file.fd, 0, SEEK_CUR);
    if (offset < 0) throwErrno(file.name);
    return [file = std::move(file), written = static_cast<std::uint64_t>(offset),
            flushed = static_cast<std::uint64_t>(offset)](std::string_view bytes) mutable {
        writeFully(file.fd, bytes, file.name);
        written += bytes.size();
        // The caller flushes the file when it is complete; starting the write-back as the
        // output grows lets the disk work while later blocks are rewritten, and keeps the
        // page cache from filling with a large dump's dirty pages. Failures show in that flush.
        if (written - flushed >= kWriteBackBytes) {
            ::sync_file_range(file.fd, static_cast<off_t>(flushed), static_cast<off_t>(written - flushed),
                              SYNC_FILE_RANGE_WRITE);
            flushed = written;
        }
    };
}

ParallelDumpRewriteStream::~ParallelDumpRewriteStream() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    done_.notify_all();
    workers_.clear();  // joins: a worker ends after the block in its hands
    if (writer_.joinable()) writer_.join();
}

void ParallelDumpRewriteStream::write(std::string_view bytes) {
    if (finished_ || failed_) throw std::logic_error("ParallelDumpRewriteStream: write after finish or failure");
    if (!replacer_.isActive()) {
        if (bytes.empty()) return;
        sink_(bytes);
        return;
    }
    try {
        append(bytes);
    } catch (...) {
        failed_ = true;
        throw;
    }
}

void ParallelDumpRewriteStream::readFrom(int fd, const std::string& name) {
    if (finished_ || failed_) throw std::logic_error("ParallelDumpRewriteStream: read after finish or failure");
    try {
        if (!replacer_.isActive()) {
            std::string buffer(kPassReadBytes, '\0');
            for (ssize_t got; (got = readRetrying(fd, buffer.data(), buffer.size())) != 0;) {
                if (got < 0) throwErrno(name);
                sink_(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            }
            return;
        }
        for (;;) {
            if (inLongLine_) {
                if (longRead_.empty()) longRead_.resize(kPassReadBytes);
                const ssize_t got = readRetrying(fd, longRead_.data(), longRead_.size());
                if (got < 0) throwErrno(name);
                if (got == 0) return;
                append(std::string_view(longRead_.data(), static_cast<std::size_t>(got)));
                continue;
            }
            Block& current = filling();
            const std::size_t before = current.input.size();
            const bool full = before >= blockBytes_;
            const std::size_t wanted = full ? kLineEndReadBytes : blockBytes_ - before;
            char* const into = current.input.room(wanted);
            const ssize_t got = readRetrying(fd, into, wanted);
            if (got < 0) throwErrno(name);
            if (got == 0) return;
            current.input.grow(static_cast<std::size_t>(got));
            if (full) settleFull(current, before);
        }
    } catch (...) {
        failed_ = true;
        throw;
    }
}

// Only a block longer than the cap can hold a line longer than it; a long line leaves its
// block early, so with the usual cap no block gets there.
void ParallelDumpRewriteStream::refuseOverlongLine(const Block& full) const {
    const std::string_view text = full.input.view();
    if (text.size() <= maxLineBytes_) return;
    for (std::size_t start = 0; start < text.size();) {
        const void* feed = std::memchr(text.data() + start, '\n', text.size() - start);
        const std::size_t end =
            feed == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(feed) - text.data());
        if (end - start > maxLineBytes_) throw DumpStatementTooLong(maxLineBytes_);
        start = end + 1;
    }
}

// Where the full block ends, once bytes from `from` on have joined it: after the first line
// feed past blockBytes_ that ends a line with ";" or "," (a statement's or a row's end, where
// quoted text nearly always ends too, so that the next block's worker rightly assumes it starts
// outside) while no DELIMITER command of the dump's own seems in force (inside a routine's
// body, which the worker would take for statements), or, once another blockBytes_ bring none,
// after the last line feed; npos while the block goes on. Keeps openLineStart_ at the start of
// its last line.
std::size_t ParallelDumpRewriteStream::cutPoint(const Block& full, std::size_t from) {
    const std::string_view text = full.input.view();
    if (!openLineStart_) {
        openLineStart_ = lastLineStart(text.substr(0, blockBytes_));
        followDelimiterCommands(text.substr(0, *openLineStart_), ownDelimiterSeen_);
    }
    for (std::size_t at = std::max(from, blockBytes_); at < text.size();) {
        const void* feed = std::memchr(text.data() + at, '\n', text.size() - at);
        if (feed == nullptr) break;
        const auto end = static_cast<std::size_t>(static_cast<const char*>(feed) - text.data());
        const std::string_view line = text.substr(*openLineStart_, end - *openLineStart_);
        at = end + 1;
        openLineStart_ = at;
        if (const auto own = ownDelimiterCommand(line)) ownDelimiterSeen_ = *own;
        if (!ownDelimiterSeen_ && endsRowOrStatement(line)) return at;
    }
    if (*openLineStart_ > blockBytes_ && text.size() - blockBytes_ >= blockBytes_) return *openLineStart_;
    return std::string_view::npos;
}

// Bytes from `from` on have joined the full block: it goes where cutPoint() ends it, its
// bytes after that beginning the next block; or its last line, grown long, leaves it.
void ParallelDumpRewriteStream::settleFull(Block& first, std::size_t from) {
    for (Block* full = &first;;) {
        refuseOverlongLine(*full);
        const std::size_t cut = cutPoint(*full, from);
        if (cut == std::string_view::npos) {
            watchOpenLine(*full);
            return;
        }
        // Stays readable after the block is handed on: only a later turn of its slot overwrites it.
        const std::string_view rest = full->input.view().substr(cut);
        full->input.truncate(cut);
        submit(*full);
        if (rest.empty()) return;
        Block& next = filling();
        next.input.append(rest);
        if (next.input.size() < blockBytes_) return;
        full = &next;
        from = 0;
    }
}

void ParallelDumpRewriteStream::watchOpenLine(Block& full) {
    const std::string_view text = full.input.view();
    if (text.size() - *openLineStart_ <= longLineBytes_) return;
    // Held in a block, every worker could have a long line in hand, and its rewritten copy.
    longLine_.assign(text.substr(*openLineStart_));
    full.input.truncate(*openLineStart_);
    inLongLine_ = true;
    if (full.input.empty()) {
        openLineStart_.reset();
    } else {
        submit(full);
    }
}

std::string_view ParallelDumpRewriteStream::gatherLongLine(std::string_view bytes) {
    const void* feed = std::memchr(bytes.data(), '\n', bytes.size());
    const std::size_t length =
        feed == nullptr ? bytes.size() : static_cast<std::size_t>(static_cast<const char*>(feed) - bytes.data());
    if (longLine_.size() + length > maxLineBytes_) throw DumpStatementTooLong(maxLineBytes_);
    longLine_.append(bytes.substr(0, length));
    if (feed == nullptr) return {};
    rewriteLongLine(false);
    return bytes.substr(length + 1);
}

// On the calling thread, once every block before is out, so the statement state is known
// and the sink free; the output goes to the sink as it grows, as in DumpRewriteStream.
void ParallelDumpRewriteStream::rewriteLongLine(bool last) {
    waitForAllWritten();
    if (!longLines_) {
        longLines_.emplace(replacer_);
        longLines_->setSpill([this](std::string& out) { spillToSink(out); });
    }
    byteBeforeLast_ = longLine_.empty() ? lastByte_ : longLine_.back();
    lastByte_ = '\n';
    longLineWritten_ = true;
    inLongLine_ = false;
    if (!last) {
        SqlTextReader reader = openTail_.empty() ? quoting_.lineStart() : openTailReader_;
        reader.read(longLine_);
        reader.read("\n");
        if (reader.insideRun()) {
            // Quoted text runs on past it: the line goes on with the next block.
            if (openTail_.size() + longLine_.size() + 1 > maxLineBytes_) throw DumpStatementTooLong(maxLineBytes_);
            openTail_.append(longLine_).push_back('\n');
            openTailReader_ = reader;
            std::string().swap(longLine_);
            return;
        }
    }
    if (!openTail_.empty()) {
        openTail_.append(longLine_);
        longLine_.swap(openTail_);
        std::string().swap(openTail_);
    }
    const std::size_t tooDeepBefore = longLines_->valuesTooDeep();
    longLines_->setInsideStatement(inside_);
    longLines_->setStatementOpen(statementOpen_);
    longLines_->setQuoting(quoting_);
    std::string out;
    longLines_->rewriteLine(longLine_, out);
    out.push_back('\n');
    sink_(out);
    inside_ = longLines_->insideStatement();
    statementOpen_ = guessOpen_ = longLines_->statementOpen();
    quoting_ = longLines_->quoting();
    publishPlacedMode();
    guessInside_ = inside_;
    valuesTooDeep_ += longLines_->valuesTooDeep() - tooDeepBefore;
    std::string().swap(longLine_);
}

void ParallelDumpRewriteStream::publishPlacedMode() {
    const std::lock_guard lock(mutex_);
    placedMode_ = quoting_.mode;
}

void ParallelDumpRewriteStream::waitForAllWritten() {
    if (writer_.joinable()) {
        waitForWriter(0);
    } else {
        while (written_ < submitted_) drainOne();
    }
}

void ParallelDumpRewriteStream::append(std::string_view bytes) {
    while (!bytes.empty()) {
        if (inLongLine_) {
            bytes = gatherLongLine(bytes);
            continue;
        }
        Block& current = filling();
        const std::size_t before = current.input.size();
        const bool full = before >= blockBytes_;
        const std::size_t take = std::min(bytes.size(), full ? kLineEndReadBytes : blockBytes_ - before);
        current.input.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (full) settleFull(current, before);
    }
}

void ParallelDumpRewriteStream::finish() {
    if (failed_) throw std::logic_error("ParallelDumpRewriteStream: finish after failure");
    if (finished_) return;
    finished_ = true;
    if (!replacer_.isActive()) return;
    try {
        if (inLongLine_) {
            // The dump ends inside a long line: the last line, which gets a line feed.
            rewriteLongLine(true);
            return;
        }
        // The final line feed rule of DumpRewriteStream: a dump ending in exactly one line
        // feed keeps that ending; otherwise its text after the last line feed (perhaps
        // nothing) is a line of its own and gets one.
        Block& last = filling();
        refuseOverlongLine(last);
        const std::string_view text = last.input.view();
        const void* found = ::memrchr(text.data(), '\n', text.size());
        bool tailEmpty = text.empty();
        bool anyFeed = submitted_ > 0 || longLineWritten_;
        char beforeLastFeed = byteBeforeLast_;
        if (found != nullptr) {
            const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
            tailEmpty = at + 1 == text.size();
            anyFeed = true;
            beforeLastFeed = at > 0 ? text[at - 1] : lastByte_;
        }
        last.last = true;
        last.rewriteTail = !(tailEmpty && anyFeed && beforeLastFeed != '\n');
        if (!last.input.empty() || last.rewriteTail) {
            last.rowsFirst = !last.input.empty() && last.input.front() == '(';
            last.assumedInside = guessInside_;
            last.assumedOpen = guessOpen_;
            guessQuoting(last);
            enqueue(last);
        }
        waitForAllWritten();
        if (!openTail_.empty()) {
            // The dump ends inside quoted text: its text from the line that runs on is its last
            // line, without the line feed of its own that it may end with.
            if (openTail_.ends_with('\n')) openTail_.pop_back();
            rewriteLongLine(true);
        }
    } catch (...) {
        failed_ = true;
        throw;
    }
}

ParallelDumpRewriteStream::Block& ParallelDumpRewriteStream::filling() {
    // The block being filled takes the slot after the blocks in flight.
    if (writer_.joinable()) {
        waitForWriter(slots_.size() - 1);
    } else {
        while (submitted_ - written_ >= slots_.size()) drainOne();
    }
    return block(submitted_);
}

void ParallelDumpRewriteStream::submit(Block& full) {
    openLineStart_.reset();
    full.rowsFirst = full.input.front() == '(';
    full.assumedInside = guessInside_;
    full.assumedOpen = guessOpen_;
    guessQuoting(full);
    guessInside_ = looksLeftOpen(full.input.view());
    guessOpen_ = looksStatementOpen(full.input.view());
    byteBeforeLast_ = full.input.size() >= 2 ? full.input.view()[full.input.size() - 2] : lastByte_;
    lastByte_ = full.input.back();
    enqueue(full);
}

void ParallelDumpRewriteStream::guessQuoting(Block& full) {
    {
        const std::lock_guard lock(mutex_);
        full.startQuoting = {placedMode_};
    }
    full.startQuoting.mode.setServer(server_);
    full.exactStart = false;
}

void ParallelDumpRewriteStream::enqueue(Block& full) {
    full.sequence = submitted_;
    if (threads_ <= 1 || (full.last && submitted_ == 0)) {
        // Without workers, or for a dump of one block, which is not worth a thread: every
        // block before is written first, so the state to start from is known.
        while (written_ < submitted_) drainOne();
        if (!callerLines_) callerLines_.emplace(replacer_);
        full.assumedInside = inside_;
        full.assumedOpen = statementOpen_;
        full.startQuoting = quoting_;
        full.exactStart = true;
        process(full, *callerLines_);
        full.done = true;
        ++submitted_;
        ++taken_;
        drainOne();
        return;
    }
    startWorkers();
    {
        const std::lock_guard lock(mutex_);
        ++submitted_;
    }
    queued_.notify_one();
}

void ParallelDumpRewriteStream::waitForWriter(std::size_t inFlight) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return writeError_ || submitted_ - written_ <= inFlight; });
    if (writeError_) {
        failed_ = true;
        std::rethrow_exception(writeError_);
    }
}

// The writer's side of drainOne(), block after block until the stream ends or the first
// error, which the reading thread then throws.
void ParallelDumpRewriteStream::writeInOrder(std::size_t next) {
    SqlDumpLineRewriter lines(replacer_);
    for (;; ++next) {
        Block& oldest = block(next);
        {
            std::unique_lock lock(mutex_);
            done_.wait(lock, [&] { return oldest.done || stopping_; });
            if (stopping_) return;
        }
        try {
            emit(oldest, lines);
        } catch (...) {
            {
                const std::lock_guard lock(mutex_);
                writeError_ = std::current_exception();
            }
            freed_.notify_all();
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            oldest.done = false;
            ++written_;
        }
        freed_.notify_all();
    }
}

void ParallelDumpRewriteStream::drainOne() {
    Block& oldest = block(written_);
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&oldest] { return oldest.done; });
    }
    if (!callerLines_) callerLines_.emplace(replacer_);
    try {
        emit(oldest, *callerLines_);
    } catch (...) {
        failed_ = true;
        throw;
    }
    oldest.done = false;
    ++written_;
}

// The oldest block, rewritten: its turn in the dump's order, then its bytes to the sink,
// and its slot emptied for a later block. Throws the block's error, in the dump's order.
void ParallelDumpRewriteStream::emit(Block& oldest, SqlDumpLineRewriter& lines) {
    takeTurn(oldest, lines);
    if (oldest.error) std::rethrow_exception(oldest.error);
    if (!oldest.lead.empty()) sink_(oldest.lead);
    if (const std::string_view bytes = oldest.rewritten(); !bytes.empty()) sink_(bytes);
    oldest.input.clear();
    oldest.output.clear();
    oldest.lead.clear();
    if (oldest.lead.capacity() > kKeptBytes) std::string().swap(oldest.lead);
    oldest.restStart = 0;
    oldest.last = false;
    oldest.rewriteTail = false;
}

void ParallelDumpRewriteStream::process(Block& target, SqlDumpLineRewriter& lines) {
    const std::size_t modeStatementsBefore = lines.modeStatements();
    target.modeLog.clear();
    lines.setModeLog(&target.modeLog);
    try {
        rewriteBlock(target, lines, target.assumedInside, target.startQuoting, target.input.view());
    } catch (...) {
        target.error = std::current_exception();
    }
    lines.setModeLog(nullptr);
    target.modeStatements = lines.modeStatements() - modeStatementsBefore;
}

// Called in the dump's order by the one thread that writes, so the statement state is its own.
void ParallelDumpRewriteStream::takeTurn(Block& target, SqlDumpLineRewriter& lines) {
    const bool carried = !openTail_.empty();
    if (carried) {
        target.error = nullptr;
        try {
            if (!endOpenLine(target, lines)) return;
        } catch (...) {
            target.error = std::current_exception();
            return;
        }
    }
    const SqlDumpLineRewriter::Quoting& assumed = target.startQuoting;
    // A guess starts outside a routine's body, under the usual delimiter, in the mode the
    // blocks placed before it left: a block after a body or a delimiter of the dump's own, or
    // in another mode, is rewritten again.
    const bool startWrong =
        !target.exactStart && (!quoting_.body.atRest() || assumed.mode.escapes() != quoting_.mode.escapes());
    // The variables a guess saved modes in may stand otherwise by now: the statements that
    // read the mode are read again from the real one, and must leave it as they left the guess.
    std::optional<SqlModeTracker> replayed;
    if (!target.exactStart && !startWrong && target.modeStatements > 0 && !target.error) {
        replayed = quoting_.mode;
        if (!SqlDumpLineRewriter::replayModes(*replayed, target.modeLog)) replayed.reset();
    }
    const bool quotingWrong = startWrong || (!target.exactStart && target.modeStatements > 0 && !replayed);
    // A block rewritten from another state than the blocks before left is rewritten again, an
    // error and all: rows taken for a statement may be refused as one that sets the mode.
    const bool redo = carried || quotingWrong || target.assumedOpen != statementOpen_ ||
                      (target.rowsFirst && target.assumedInside != inside_);
    const std::string_view text = target.input.view().substr(target.restStart);
    if (redo) {
        target.error = nullptr;
        target.assumedOpen = statementOpen_;
        try {
            rewriteBlock(target, lines, inside_, quoting_, text);
        } catch (...) {
            target.error = std::current_exception();
        }
    }
    if (target.endsOpen && !target.error) {
        if (text.size() - target.consumed > maxLineBytes_) {
            target.error = std::make_exception_ptr(DumpStatementTooLong(maxLineBytes_));
        } else {
            openTail_.assign(text.substr(target.consumed));
            openTailReader_ = target.endReader;
        }
    }
    inside_ = target.endsInside;
    statementOpen_ = target.endsOpenStatement;
    if (redo || target.exactStart) {
        quoting_ = target.endQuoting;
    } else {
        // The mode as the real one, replayed, left it; or, where nothing in the block touched
        // it, as it was.
        SqlModeTracker mode = replayed ? std::move(*replayed) : std::move(quoting_.mode);
        quoting_ = target.endQuoting;
        quoting_.mode = std::move(mode);
    }
    publishPlacedMode();
    valuesTooDeep_ += target.valuesTooDeep + target.leadTooDeep;
}

// The block goes on with the line left open before it: read on from where that line stands
// to its end, which is then rewritten once, whole. A block that does not end it is added to
// it (the final block too: finish() rewrites what is left), so that each byte of a long value
// is read and copied a fixed number of times. Returns whether the block goes on past the
// line (from restStart), to be rewritten from there.
bool ParallelDumpRewriteStream::endOpenLine(Block& target, SqlDumpLineRewriter& lines) {
    const std::string_view input = target.input.view();
    SqlTextReader where = openTailReader_;
    std::size_t at = 0;
    bool ended = false;
    // Only a line feed ends it: the final block's text after its last one is part of it.
    while (!ended) {
        const void* feed = std::memchr(input.data() + at, '\n', input.size() - at);
        if (feed == nullptr) {
            at = input.size();
            break;
        }
        const auto end = static_cast<std::size_t>(static_cast<const char*>(feed) - input.data()) + 1;
        where.read(input.substr(at, end - at));
        at = end;
        ended = !where.insideRun();
    }
    if (openTail_.size() + at > maxLineBytes_ + 1) throw DumpStatementTooLong(maxLineBytes_);
    target.leadTooDeep = 0;
    if (!ended) {
        openTail_.append(input);
        openTailReader_ = where;
        // Nothing of the block goes out yet, and the state after it is the state before.
        target.unchanged = true;
        target.restStart = input.size();
        target.consumed = 0;
        target.valuesTooDeep = 0;
        return false;
    }
    openTail_.append(input.substr(0, at - 1));
    const std::size_t tooDeepBefore = lines.valuesTooDeep();
    lines.setInsideStatement(inside_);
    lines.setStatementOpen(statementOpen_);
    lines.setQuoting(quoting_);
    lines.setSpill([this](std::string& out) { spillToSink(out); });
    lines.rewriteLine(openTail_, target.lead);
    lines.setSpill({});
    target.lead.push_back('\n');
    target.leadTooDeep = lines.valuesTooDeep() - tooDeepBefore;
    inside_ = lines.insideStatement();
    statementOpen_ = lines.statementOpen();
    quoting_ = lines.quoting();
    openTail_.clear();
    if (openTail_.capacity() > kKeptBytes) std::string().swap(openTail_);
    target.restStart = at;
    return true;
}

void ParallelDumpRewriteStream::spillToSink(std::string& out) {
    if (out.size() < kSpillBytes) return;
    sink_(out);
    out.clear();
}

void ParallelDumpRewriteStream::rewriteBlock(Block& target, SqlDumpLineRewriter& lines, bool inside,
                                             const SqlDumpLineRewriter::Quoting& quoting, std::string_view text) const {
    // Counted per block, so that a block rewritten again is counted once.
    const std::size_t tooDeepBefore = lines.valuesTooDeep();
    target.valuesTooDeep = 0;
    target.endsOpen = false;
    lines.setInsideStatement(inside);
    lines.setStatementOpen(target.assumedOpen);
    lines.setQuoting(quoting);
    target.output.clear();
    // Memory that is only reserved costs nothing until it is written.
    target.output.reserve(text.size() + text.size() / 16 + 16);
    // Until a line changes, nothing is copied: a block without a change goes out as it came.
    target.unchanged = true;
    const auto firstChange = [&](std::size_t lineStart) {
        target.unchanged = false;
        target.output.insert(0, text.substr(0, lineStart));
    };
    const auto rewrite = [&](std::size_t lineStart, std::string_view line) {
        if (line.size() > maxLineBytes_) throw DumpStatementTooLong(maxLineBytes_);
        if (!target.unchanged) {
            lines.rewriteLine(line, target.output);
            target.output.push_back('\n');
        } else if (lines.rewriteLine(line, target.output, false)) {
            firstChange(lineStart);
            target.output.push_back('\n');
        }
    };
    // As rewrite(), for text up to a line feed that ends the line unless it runs on.
    const auto rewriteIfEnded = [&](std::size_t lineStart, std::string_view line) {
        if (line.size() > maxLineBytes_) throw DumpStatementTooLong(maxLineBytes_);
        const SqlDumpLineRewriter::Outcome outcome = lines.rewriteLineIfEnded(line, target.output, !target.unchanged);
        if (outcome.runsOn) return false;
        if (target.unchanged && outcome.changed) firstChange(lineStart);
        if (!target.unchanged) target.output.push_back('\n');
        return true;
    };
    std::size_t at = 0;
    std::size_t lineStart = 0;
    SqlTextReader where;
    while (const void* feed = std::memchr(text.data() + at, '\n', text.size() - at)) {
        const auto end = static_cast<std::size_t>(static_cast<const char*>(feed) - text.data());
        if (lineStart < at) {
            // A line that ran on: read on to where it ends, and rewrite it whole.
            where.read(text.substr(at, end + 1 - at));
            if (!where.insideRun()) {
                rewrite(lineStart, text.substr(lineStart, end - lineStart));
                lineStart = end + 1;
            }
        } else if (rewriteIfEnded(lineStart, text.substr(lineStart, end - lineStart))) {
            lineStart = end + 1;
        } else {
            where = lines.quoting().lineStart();
            where.read(text.substr(at, end + 1 - at));
        }
        at = end + 1;
    }
    target.consumed = text.size();
    if (target.last) {
        if (lineStart < at) {
            // The dump ends inside quoted text: its last bytes are its last line.
            if (target.unchanged) firstChange(lineStart);
            rewrite(lineStart, text.substr(lineStart, (at == text.size() ? at - 1 : text.size()) - lineStart));
        } else if (target.rewriteTail) {
            if (target.unchanged) firstChange(at);
            rewrite(at, text.substr(at));
        }
    } else if (lineStart < text.size()) {
        target.endsOpen = true;
        target.endReader = where;
        target.consumed = lineStart;
    }
    target.endQuoting = lines.quoting();
    target.endsInside = lines.insideStatement();
    target.endsOpenStatement = lines.statementOpen();
    target.valuesTooDeep = lines.valuesTooDeep() - tooDeepBefore;
}

void ParallelDumpRewriteStream::startWorkers() {
    if (!workers_.empty()) return;
    workers_.reserve(threads_);
    for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { work(); });
    if (ownWriter_) writer_ = std::jthread([this, next = written_] { writeInOrder(next); });
}

void ParallelDumpRewriteStream::work() {
    SqlDumpLineRewriter lines(replacer_);
    for (;;) {
        Block* next = nullptr;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [this] { return stopping_ || taken_ < submitted_; });
            if (stopping_) return;
            next = &block(taken_++);
        }
        process(*next, lines);
        {
            const std::lock_guard lock(mutex_);
            next->done = true;
        }
        done_.notify_all();
    }
}

}  // namespace qvrn
