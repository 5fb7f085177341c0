#include "rewrite/DumpRewriteStream.h"

#include <cstring>
#include <stdexcept>

namespace qvrn {

namespace {

constexpr std::size_t kFlushSize = 1u << 20;
// A buffer grown by one long line is given back rather than kept for the rest of the dump.
constexpr std::size_t kKeptCapacity = 16u << 20;

std::string limitText(std::size_t bytes) {
    if (bytes % (std::size_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

DumpStatementTooLong::DumpStatementTooLong(std::size_t maxBytes)
    : std::runtime_error("The database dump holds a statement longer than " + limitText(maxBytes) +
                         ", more than a database server accepts.") {}

DumpRewriteStream::DumpRewriteStream(std::string_view from, std::string_view to, Sink sink, std::size_t maxLineBytes)
    : replacer_(from, to), lines_(replacer_), sink_(std::move(sink)), maxLineBytes_(maxLineBytes) {
    spillLongLines();
}

DumpRewriteStream::DumpRewriteStream(const std::vector<AddressReplacer::Change>& changes, Sink sink,
                                     std::size_t maxLineBytes)
    : replacer_(changes), lines_(replacer_), sink_(std::move(sink)), maxLineBytes_(maxLineBytes) {
    spillLongLines();
}

// Output of a long line goes to the sink in pieces while the line is rewritten.
void DumpRewriteStream::spillLongLines() {
    lines_.setSpill([this](std::string& out) {
        if (out.size() < kFlushSize) return;
        sink_(out);
        out.clear();
    });
}

void DumpRewriteStream::checkLineLength(std::size_t length) const {
    if (length > maxLineBytes_) throw DumpStatementTooLong(maxLineBytes_);
}

void DumpRewriteStream::write(std::string_view bytes) {
    if (finished_) throw std::logic_error("DumpRewriteStream: write after finish");
    if (!replacer_.isActive()) {
        if (!bytes.empty()) sink_(bytes);
        return;
    }
    while (!bytes.empty()) {
        const void* feed = std::memchr(bytes.data(), '\n', bytes.size());
        if (feed == nullptr) {
            checkLineLength(pending_.size() + bytes.size());
            pending_.append(bytes);
            return;
        }
        const auto length = static_cast<std::size_t>(static_cast<const char*>(feed) - bytes.data());
        checkLineLength(pending_.size() + length);
        endLine(bytes.substr(0, length));
        bytes.remove_prefix(length + 1);
    }
}

// Text up to a line feed, after what pending_ holds: the dump's line ends there unless it runs on.
void DumpRewriteStream::endLine(std::string_view text) {
    if (joining_) {
        // Lines that ran on are read on to where quoted text ends, and rewritten once whole.
        reader_.read(std::string_view(pending_).substr(pendingRead_));
        reader_.read(text);
        reader_.read("\n");
        pending_.append(text);
        if (reader_.insideRun()) {
            pending_.push_back('\n');
            pendingRead_ = pending_.size();
            return;
        }
        completeLine(pending_);
        joining_ = false;
        clearPending();
        return;
    }
    std::string_view line = text;
    if (!pending_.empty()) line = pending_.append(text);
    if (!lines_.rewriteLineIfEnded(line, output_).runsOn) {
        lineDone(line);
        if (!pending_.empty()) clearPending();
        return;
    }
    // The line runs on: where it stands is read once, and then only what follows.
    reader_ = lines_.quoting().lineStart();
    reader_.read(line);
    reader_.read("\n");
    if (pending_.empty()) pending_.assign(text);
    pending_.push_back('\n');
    pendingRead_ = pending_.size();
    joining_ = true;
}

void DumpRewriteStream::clearPending() {
    pending_.clear();
    pendingRead_ = 0;
    if (pending_.capacity() > kKeptCapacity) std::string().swap(pending_);
}

void DumpRewriteStream::finish() {
    if (finished_) return;
    finished_ = true;
    if (replacer_.isActive()) {
        const bool endsWithOneLineFeed =
            pending_.empty() && completeLines_ >= 1 && !(completeLines_ >= 2 && lastLineEmpty_);
        if (pending_.ends_with('\n')) {
            // The dump ends inside quoted text, after a line feed of its own.
            pending_.pop_back();
            lines_.rewriteLine(pending_, output_);
            output_.push_back('\n');
        } else if (!endsWithOneLineFeed) {
            lines_.rewriteLine(pending_, output_);
            output_.push_back('\n');
        }
        pending_.clear();
    }
    if (!output_.empty()) sink_(output_);
    output_.clear();
    std::string().swap(output_);
}

void DumpRewriteStream::completeLine(std::string_view line) {
    lines_.rewriteLine(line, output_);
    lineDone(line);
}

void DumpRewriteStream::lineDone(std::string_view line) {
    output_.push_back('\n');
    ++completeLines_;
    lastLineEmpty_ = line.empty();
    flushIfLarge();
}

void DumpRewriteStream::flushIfLarge() {
    if (output_.size() < kFlushSize) return;
    sink_(output_);
    output_.clear();
    if (output_.capacity() > kKeptCapacity) std::string().swap(output_);
}

}  // namespace qvrn
