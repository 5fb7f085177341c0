/*
 * Rewrites site addresses in a streamed dump, line by line. write splits the incoming bytes at
 * line feeds and hands each complete line to the line rewriter, keeping a partial line in pending_
 * until its feed arrives. Rewritten output collects in output_ and goes to the sink once it
 * reaches a mebibyte, and again at finish, which also writes the last unterminated line. With
 * nothing to rewrite, bytes pass straight through.
 */
#include "sync/DumpRewriteStream.h"

#include <cstring>
#include <stdexcept>

namespace qvrn {

namespace {

// 1 MiB: output_ is handed to the sink once it reaches this size.
constexpr std::size_t kFlushSize = 1u << 20;

}  // namespace

DumpRewriteStream::DumpRewriteStream(std::string_view from, std::string_view to, Sink sink)
    : replacer_(from, to), lines_(replacer_), sink_(std::move(sink)) {}

DumpRewriteStream::DumpRewriteStream(const std::vector<AddressReplacer::Change>& changes, Sink sink)
    : replacer_(changes), lines_(replacer_), sink_(std::move(sink)) {}

void DumpRewriteStream::write(std::string_view bytes) {
    if (finished_) throw std::logic_error("DumpRewriteStream: write after finish");
    // When inactive, each chunk goes to the sink at once and nothing is buffered, so finish only
    // flushes an empty output_.
    if (!replacer_.isActive()) {
        if (!bytes.empty()) sink_(bytes);
        return;
    }
    while (!bytes.empty()) {
        const void* feed = std::memchr(bytes.data(), '\n', bytes.size());
        if (feed == nullptr) {
            pending_.append(bytes);
            return;
        }
        const auto length = static_cast<std::size_t>(static_cast<const char*>(feed) - bytes.data());
        // A line lying wholly inside this chunk is rewritten without copying; only a line split
        // across chunks is assembled in pending_.
        if (pending_.empty()) {
            completeLine(bytes.substr(0, length));
        } else {
            pending_.append(bytes.substr(0, length));
            completeLine(pending_);
            pending_.clear();
        }
        bytes.remove_prefix(length + 1);
    }
}

void DumpRewriteStream::finish() {
    // A second finish does nothing, while any write after finish throws.
    if (finished_) return;
    finished_ = true;
    if (replacer_.isActive()) {
        // The pending tail, even when empty, is written with a feed unless the input ended in one
        // feed after its last line: "a\n" stays "a\n", while "a" becomes "a\n".
        const bool endsWithOneLineFeed =
            pending_.empty() && completeLines_ >= 1 && !(completeLines_ >= 2 && lastLineEmpty_);
        if (!endsWithOneLineFeed) {
            lines_.rewriteLine(pending_, output_);
            output_.push_back('\n');
        }
        pending_.clear();
    }
    if (!output_.empty()) sink_(output_);
    output_.clear();
}

// Counts lines and records whether the last one was empty, for the final-feed decision in finish.
void DumpRewriteStream::completeLine(std::string_view line) {
    lines_.rewriteLine(line, output_);
    output_.push_back('\n');
    ++completeLines_;
    lastLineEmpty_ = line.empty();
    flushIfLarge();
}

void DumpRewriteStream::flushIfLarge() {
    if (output_.size() < kFlushSize) return;
    sink_(output_);
    output_.clear();
}

}  // namespace qvrn
