#pragma once

#include "rewrite/AddressReplacer.h"
#include "rewrite/DumpRewriteStream.h"
#include "rewrite/SqlDumpLineRewriter.h"
#include "sqldump/SqlServerVersion.h"
#include "sqldump/SqlTextReader.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qvrn {

// DumpRewriteStream on several threads: the dump is cut at line boundaries into blocks,
// the blocks are rewritten by workers with the same line rewriter, and their output goes
// out in the dump's order (see OutputFile for who writes it). The bytes are exactly those
// of DumpRewriteStream for the same dump; a block in which nothing changes goes out from
// its input, uncopied.
//
// Rows of one INSERT statement may run over several lines, so a block that begins with a
// row needs to know whether the block before it left a statement open. A worker assumes
// what the line before suggests; when the block before ends otherwise, that block is
// rewritten again in order. Memory stays at a few blocks per worker, whatever the dump's
// size: a line longer than Options::longLineBytes leaves its block and is rewritten alone,
// once every block before it is out, with its output streamed; so at most one long line
// is held at a time, as by DumpRewriteStream.
//
// The dump's SQL mode decides how its quoted text reads (see SqlDumpLineRewriter). A worker
// assumes the mode of the last block placed, the variables it saved modes in as they stood
// then, outside any routine's body and under the usual delimiter. The statements a block
// reads the mode from are read again in order from the real mode (routine text sets and
// restores it around every routine); a block that any of them leaves otherwise than the
// guess, or whose start was guessed wrong, is rewritten again in order. A full block is not
// cut under a DELIMITER of the dump's own (inside routine text, as dump tools write it),
// so that the next one starts where the guess holds.
//
// A line as the rewriter takes it ends outside quoted text (see DumpRewriteStream), but
// blocks are cut at line feeds. A worker assumes its block starts outside quoted text, so a
// full block ends at the first line feed after a ";" or a "," (a statement's or a row's end,
// where quoted text nearly always ends too), or, when none comes within another block's
// size, at its last line feed. The lines at a block's end that run on inside quoted text go
// on, in order, as the open line: each block after it is read on from where it stands to
// its end, and added to it until it ends. The open line is then rewritten once, whole (its
// output streamed), and the rest of that block is rewritten again in order. So a value over
// many blocks costs one more read of its bytes, not a copy per block, and is held once, as
// by DumpRewriteStream; a dump whose blocks keep starting inside values is rewritten in
// order, as on one thread, where they do.
class ParallelDumpRewriteStream {
public:
    using Sink = std::function<void(std::string_view)>;

    struct Options {
        unsigned threads = 0;  // workers; 0: one per processor, at most 8
        std::size_t blockBytes = 1u << 19;  // a block ends with the line that takes it past this size
        // A line that grows past this is refused with DumpStatementTooLong, as by DumpRewriteStream.
        std::size_t maxLineBytes = DumpRewriteStream::kMaxStatementBytes;
        std::size_t longLineBytes = 4u << 20;  // a longer line is rewritten alone, in order
        // The sink is called in order on a thread of the stream's own (as a file's writer is),
        // so that the thread reading the dump goes on reading while the sink works.
        bool sinkThread = false;
        // The server the rewritten dump runs on, which decides the versioned comments that
        // set its SQL mode; unknown, only those every server runs are followed.
        std::optional<SqlServerVersion> server;
    };

    // Where the output goes: a sink called in order on the thread that calls write() and
    // finish() (or on a thread of the stream's own, see Options::sinkThread; then it is done
    // with every block once finish() returns), or a file written in order by a thread of the
    // stream's own from the descriptor's offset on, its write-back to storage started as it
    // grows. A file's offset is at its end after finish(); write errors are
    // std::system_error naming `name`.
    struct OutputFile {
        int fd = -1;
        std::string name;
    };

    ParallelDumpRewriteStream(std::string_view from, std::string_view to, Sink sink)
        : ParallelDumpRewriteStream(from, to, std::move(sink), Options{}) {}
    ParallelDumpRewriteStream(std::string_view from, std::string_view to, Sink sink, Options options);
    ParallelDumpRewriteStream(std::string_view from, std::string_view to, OutputFile file)
        : ParallelDumpRewriteStream(from, to, std::move(file), Options{}) {}
    ParallelDumpRewriteStream(std::string_view from, std::string_view to, OutputFile file, Options options);
    // Several addresses rewritten in the same single scan (see AddressReplacer).
    ParallelDumpRewriteStream(const std::vector<AddressReplacer::Change>& changes, OutputFile file)
        : ParallelDumpRewriteStream(changes, Sink{}, Options{}) {
        useFile(std::move(file));
    }
    ParallelDumpRewriteStream(const std::vector<AddressReplacer::Change>& changes, Sink sink, Options options);
    ~ParallelDumpRewriteStream();

    // The sink that writes an OutputFile: in order from the descriptor's offset on, its
    // write-back to storage started as it grows. For a sink that does more than write.
    static Sink fileSink(OutputFile file);
    ParallelDumpRewriteStream(const ParallelDumpRewriteStream&) = delete;
    ParallelDumpRewriteStream& operator=(const ParallelDumpRewriteStream&) = delete;

    // An exception of a worker (or of the sink) comes out of write() or finish(), in the
    // dump's order; the stream is unusable afterwards.
    void write(std::string_view bytes);
    // Reads the dump from `fd` to its end, as write() with what it reads, but straight
    // into the blocks. Read errors are std::system_error naming `name`.
    void readFrom(int fd, const std::string& name);
    void finish();

    // Serialized values left unchanged because they hold the address nested deeper than
    // the rewriter follows, in the blocks written so far.
    std::size_t valuesTooDeep() const { return valuesTooDeep_.load(); }

private:
    struct Block;

    Block& block(std::size_t sequence) { return *slots_[sequence % slots_.size()]; }
    void useFile(OutputFile file);
    void append(std::string_view bytes);
    void refuseOverlongLine(const Block& full) const;
    std::size_t cutPoint(const Block& full, std::size_t from);
    void settleFull(Block& full, std::size_t from);
    // The full block's last line has no line feed yet: when it grows past longLineBytes_,
    // the block goes without it and the line is gathered on its own.
    void watchOpenLine(Block& full);
    // Takes bytes of the long line being gathered; returns those after its line feed.
    std::string_view gatherLongLine(std::string_view bytes);
    // `last`: the dump ends with it, and it gets a line feed.
    void rewriteLongLine(bool last);
    void waitForAllWritten();
    Block& filling();
    void submit(Block& full);
    void drainOne();
    // Waits until at most `inFlight` blocks are left to the writer thread.
    void waitForWriter(std::size_t inFlight);
    void writeInOrder(std::size_t next);
    void emit(Block& oldest, SqlDumpLineRewriter& lines);
    void enqueue(Block& block);
    // Rewrites a block. Never throws: an error stays with the block and comes out of
    // drainOne() in the dump's order.
    void process(Block& block, SqlDumpLineRewriter& lines);
    // Takes the block's turn in the dump's order: rewrites it again if the statement state
    // it started from was wrong.
    void takeTurn(Block& block, SqlDumpLineRewriter& lines);
    bool endOpenLine(Block& block, SqlDumpLineRewriter& lines);
    // Hands a large output of a line rewritten in turn on to the sink.
    void spillToSink(std::string& out);
    // Rewrites `text`: the block's input from restStart on.
    void rewriteBlock(Block& block, SqlDumpLineRewriter& lines, bool inside,
                      const SqlDumpLineRewriter::Quoting& quoting, std::string_view text) const;
    // What a block about to be handed on assumes of the quoting before it.
    void guessQuoting(Block& block);
    // The mode after the last placed block, for the guesses.
    void publishPlacedMode();
    void startWorkers();
    void work();

    AddressReplacer replacer_;
    Sink sink_;
    unsigned threads_;
    std::size_t blockBytes_;
    std::size_t maxLineBytes_;
    std::size_t longLineBytes_;
    std::vector<std::unique_ptr<Block>> slots_;
    std::optional<std::size_t> openLineStart_;  // where the full block's last line begins
    bool inLongLine_ = false;
    std::string longLine_;
    std::string longRead_;  // what readFrom() reads into while a long line is gathered
    std::optional<SqlDumpLineRewriter> longLines_;  // its output goes to the sink as it grows
    bool longLineWritten_ = false;

    // Rewrites on the calling thread: a dump of one block, and blocks whose guess was wrong
    // (unless a writer thread takes them).
    std::optional<SqlDumpLineRewriter> callerLines_;

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable done_;
    std::condition_variable freed_;  // the writer thread freed a slot or failed
    std::size_t submitted_ = 0;  // blocks handed to the workers
    std::size_t taken_ = 0;  // blocks a worker has started
    std::size_t written_ = 0;  // blocks written and whose slot is free again
    bool stopping_ = false;
    std::vector<std::jthread> workers_;
    // A file output is written by a thread of its own, started with the workers.
    bool ownWriter_ = false;
    std::jthread writer_;
    std::exception_ptr writeError_;

    // What the dump so far ends with: the statement state after the last placed block,
    // the guess for the next block, and its last two bytes (for the final line feed rule).
    bool inside_ = false;
    bool guessInside_ = false;
    bool statementOpen_ = false;  // see SqlDumpLineRewriter::statementOpen()
    bool guessOpen_ = false;
    SqlDumpLineRewriter::Quoting quoting_;  // after the last placed block
    std::optional<SqlServerVersion> server_;
    // The open line: the last lines placed when they end inside quoted text, for the blocks
    // after them, and where they stand.
    std::string openTail_;
    SqlTextReader openTailReader_;
    SqlModeTracker placedMode_;  // quoting_'s mode, for the guess; under mutex_
    // The full block's lines so far seem to be under a DELIMITER of the dump's own.
    bool ownDelimiterSeen_ = false;
    char lastByte_ = 0;
    char byteBeforeLast_ = 0;
    std::atomic<std::size_t> valuesTooDeep_ = 0;  // counted by the thread that writes
    bool failed_ = false;
    bool finished_ = false;
};

}  // namespace qvrn
