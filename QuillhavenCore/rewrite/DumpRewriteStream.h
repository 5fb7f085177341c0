#pragma once

#include "rewrite/AddressReplacer.h"
#include "rewrite/SqlDumpLineRewriter.h"
#include "sqldump/SqlTextReader.h"

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// A dump line (lines joined where a quoted value runs over them) longer than the rewriter
// accepts: no database server takes a statement that long, and holding it would cost
// memory in proportion.
class DumpStatementTooLong : public std::runtime_error {
public:
    explicit DumpStatementTooLong(std::size_t maxBytes);
};

// Rewrites the site address in a database dump that arrives in pieces of any size,
// line by line, handing the result to a sink in large pieces. A line ends at a line feed
// outside quoted text and block comments, as the server reads it (SqlTextReader), so a
// value that runs over several lines is rewritten whole. It holds at most one line of
// input, a decoded and a rewritten copy of the one value being rewritten, and a bounded
// piece of output, whatever the dump's size; a line longer than the limit (1 GiB, the
// largest statement a database server accepts) throws DumpStatementTooLong.
//
// Line endings: every line goes out with a line feed, except that a dump ending in
// exactly one line feed keeps that ending; so a dump without a final line feed, or with
// two or more, gains one; a dump that ends inside quoted text keeps its last bytes as
// they are. When there is nothing to rewrite the bytes pass unchanged.
class DumpRewriteStream {
public:
    using Sink = std::function<void(std::string_view)>;

    static constexpr std::size_t kMaxStatementBytes = std::size_t{1} << 30;

    DumpRewriteStream(std::string_view from, std::string_view to, Sink sink,
                      std::size_t maxLineBytes = kMaxStatementBytes);
    // Several addresses rewritten in the same single scan (see AddressReplacer).
    DumpRewriteStream(const std::vector<AddressReplacer::Change>& changes, Sink sink,
                      std::size_t maxLineBytes = kMaxStatementBytes);
    DumpRewriteStream(const DumpRewriteStream&) = delete;
    DumpRewriteStream& operator=(const DumpRewriteStream&) = delete;

    void write(std::string_view bytes);
    // Ends the dump: rewrites its last line and hands everything left to the sink.
    void finish();

    // Serialized values left unchanged because they hold the address nested deeper than
    // the rewriter follows; the caller says so in its log.
    std::size_t valuesTooDeep() const { return lines_.valuesTooDeep(); }

private:
    void endLine(std::string_view text);
    void completeLine(std::string_view line);
    // Its output is in output_, without the line feed.
    void lineDone(std::string_view line);
    void clearPending();
    void flushIfLarge();
    void checkLineLength(std::size_t length) const;
    void spillLongLines();

    AddressReplacer replacer_;
    SqlDumpLineRewriter lines_;
    Sink sink_;
    std::size_t maxLineBytes_;
    // The start of a line whose line feed has not arrived yet: whole lines of the dump's
    // text ending inside quoted text (`joining_`), and the start of the next.
    std::string pending_;
    bool joining_ = false;
    std::size_t pendingRead_ = 0;  // how much of pending_ reader_ has read
    SqlTextReader reader_;  // where the lines in pending_ stand
    std::string output_;
    std::size_t completeLines_ = 0;
    bool lastLineEmpty_ = false;
    bool finished_ = false;
};

}  // namespace qvrn
