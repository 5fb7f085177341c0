#include "sqldump/SqlTextReader.h"

#include "platform/ByteChunk.h"

#include <cstring>

namespace qvrn {

namespace {

// The first `what` in `text` from `at`, or its size.
std::size_t findByte(std::string_view text, std::size_t at, char what) {
    // memchr only sees the bytes from `at` on; with `at` at or past the end nothing is searched
    // and the size comes back, so callers may pass one past a found byte without a check.
    const void* found = at < text.size() ? std::memchr(text.data() + at, what, text.size() - at) : nullptr;
    return found == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

// Where single- or double-quoted text from `at` closes or escapes a byte, or its size.
std::size_t quotedStop(std::string_view text, std::size_t at, char quote, bool backslashEscapes) {
    // With backslash escapes off, the quote is passed for all three bytes, so only the closing
    // quote stops the search and a backslash is ordinary text.
    return ByteChunk::findAny(text, at, quote, quote, backslashEscapes ? '\\' : quote);
}

}  // namespace

// A block comment maps to State::blockComment rather than slashStar, so its first byte can never
// make it versioned.
SqlTextReader SqlTextReader::within(Place place, bool backslashEscapes) {
    SqlTextReader reader(backslashEscapes);
    switch (place) {
    case Place::code: break;
    case Place::singleQuoted: reader.state_ = State::singleQuoted; break;
    case Place::doubleQuoted: reader.state_ = State::doubleQuoted; break;
    case Place::backQuoted: reader.state_ = State::backQuoted; break;
    case Place::lineComment: reader.state_ = State::lineComment; break;
    case Place::blockComment: reader.state_ = State::blockComment; break;
    }
    return reader;
}

SqlTextReader::Place SqlTextReader::place() const {
    switch (state_) {
    case State::singleQuoted:
    case State::singleEscape: return Place::singleQuoted;
    case State::doubleQuoted:
    case State::doubleEscape: return Place::doubleQuoted;
    case State::backQuoted: return Place::backQuoted;
    case State::lineComment: return Place::lineComment;
    case State::slashStar:
    case State::slashStarM:
    case State::blockComment:
    case State::blockStar: return Place::blockComment;
    // After a lone "-", "--" or "/" the text is still code, since the byte that decides has not
    // come yet.
    default: return Place::code;
    }
}

bool SqlTextReader::insideRun() const {
    const Place where = place();
    return where != Place::code && where != Place::lineComment;
}

void SqlTextReader::inCode(char c) {
    switch (c) {
    case '\'': state_ = State::singleQuoted; return;
    case '"': state_ = State::doubleQuoted; return;
    case '`': state_ = State::backQuoted; return;
    case '#': state_ = State::lineComment; return;
    case '-': state_ = State::dash; return;
    case '/': state_ = State::slash; return;
    // A byte that opens nothing returns to State::code, which also drops a pending "-" or "/" that
    // this byte did not complete.
    default: state_ = State::code;
    }
}

void SqlTextReader::read(std::string_view bytes) {
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        if (place() != Place::code) {
            i += readRun(bytes.substr(i));
            continue;
        }
        const char c = bytes[i];
        switch (state_) {
        case State::code:
            // Runs of plain code are most of a statement outside its values.
            while (i < size && !opensRun(bytes[i])) ++i;
            // The opener is used up by the ++i below; when the scan reaches the end, i passes size
            // by one and the loop stops.
            if (i < size) inCode(bytes[i]);
            break;
        case State::dash:
            if (c == '-') {
                state_ = State::dashDash;
            } else {
                // The byte after a single "-" is read as code, so "-'" still opens quoted text.
                inCode(c);
            }
            break;
        case State::dashDash:
            // In "---" the last two dashes may still open a comment.
            if (c == '-') break;
            // Only a blank or control byte after "--" makes a comment, and a line feed both opens
            // and ends it, so that case goes straight back to code; "x--y" stays code.
            if (endsDashes(c)) {
                state_ = c == '\n' ? State::code : State::lineComment;
            } else {
                inCode(c);
            }
            break;
        case State::slash:
            if (c == '*') {
                state_ = State::slashStar;
            } else {
                inCode(c);
            }
            break;
        default: break;
        }
        ++i;
    }
}

// Each case either returns as soon as its run closes, counting past the closing byte, or breaks to
// the next byte. A state still open at the end of the piece is kept for the next call.
std::size_t SqlTextReader::readRun(std::string_view bytes) {
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        switch (state_) {
        case State::slashStar:
            state_ = c == '!'   ? State::code
                     : c == 'M' ? State::slashStarM
                     : c == '*' ? State::blockStar
                                : State::blockComment;
            if (state_ == State::code) return i + 1;
            break;
        case State::slashStarM:
            state_ = c == '!' ? State::code : c == '*' ? State::blockStar : State::blockComment;
            if (state_ == State::code) return i + 1;
            break;
        case State::singleQuoted:
        case State::doubleQuoted: {
            const char quote = state_ == State::singleQuoted ? '\'' : '"';
            // At a backslash the escape state lets the next byte pass unexamined, even when that
            // byte arrives in the next piece.
            i = quotedStop(bytes, i, quote, backslashEscapes_);
            if (i == size) return size;
            // A doubled quote closes here, and read() reopens at the second quote, which reads the
            // same.
            if (bytes[i] == quote) {
                state_ = State::code;
                return i + 1;
            }
            state_ = state_ == State::singleQuoted ? State::singleEscape : State::doubleEscape;
            break;
        }
        case State::singleEscape: state_ = State::singleQuoted; break;
        case State::doubleEscape: state_ = State::doubleQuoted; break;
        case State::backQuoted:
            // Back-quoted names have no escapes; a doubled back quote closes and reopens.
            i = findByte(bytes, i, '`');
            if (i == size) return size;
            state_ = State::code;
            return i + 1;
        case State::lineComment:
            i = findByte(bytes, i, '\n');
            if (i < size) state_ = State::code;
            // The count stops before the line feed, so read() sees it in code; with no line feed
            // the whole piece is comment.
            return i;
        case State::blockComment:
            i = findByte(bytes, i, '*');
            if (i == size) return size;
            state_ = State::blockStar;
            break;
        case State::blockStar:
            if (c == '/') {
                state_ = State::code;
                return i + 1;
            }
            if (c != '*') state_ = State::blockComment;
            break;
        // In code, and with a half-seen opener, nothing is read and 0 is returned.
        default: return i;
        }
    }
    return size;
}

std::size_t SqlTextReader::endOfRun(std::string_view text, std::size_t at, bool backslashEscapes) {
    const std::size_t end = endOfRunWithin(text, at, backslashEscapes);
    return end == std::string_view::npos ? text.size() : end;
}

std::size_t SqlTextReader::endOfRunWithin(std::string_view text, std::size_t at, bool backslashEscapes) {
    constexpr std::size_t open = std::string_view::npos;
    const std::size_t size = text.size();
    // `at` must lie inside `text`: this byte is read without a check.
    const char c = text[at];
    const auto lineEnd = [&](std::size_t from) {
        const std::size_t end = findByte(text, from, '\n');
        return end == size ? open : end;
    };
    switch (c) {
    case '\'':
    case '"':
        // Past each backslash and the byte it escapes, to the closing quote.
        for (std::size_t i = quotedStop(text, at + 1, c, backslashEscapes); i < size;
             i = quotedStop(text, i + 2, c, backslashEscapes)) {
            // Each backslash skips itself and the byte after it. Example: 'it\'s' from 0 stops at
            // the backslash at 3, resumes at 5 and closes at the quote at 6, returning 7.
            if (text[i] == c) return i + 1;
            // A backslash as the last byte leaves the escaped byte unseen, so the run stays open.
            if (i + 2 > size) break;
        }
        return open;
    case '`': {
        const std::size_t close = findByte(text, at + 1, '`');
        return close == size ? open : close + 1;
    }
    case '#': return lineEnd(at + 1);
    case '-':
        // "--" at the very end of the text counts as an open comment, so the answer is npos and a
        // reader of pieces waits for the byte that decides.
        if (at + 1 < size && text[at + 1] == '-' && (at + 2 == size || endsDashes(text[at + 2]))) {
            return lineEnd(at + 2);
        }
        return at + 1;
    case '/': {
        if (at + 1 >= size || text[at + 1] != '*') return at + 1;
        if (at + 2 < size && (text[at + 2] == '!' || (text[at + 2] == 'M' && at + 3 < size && text[at + 3] == '!'))) {
            return at + 2;
        }
        for (std::size_t star = findByte(text, at + 2, '*'); star < size; star = findByte(text, star + 1, '*')) {
            if (star + 1 < size && text[star + 1] == '/') return star + 2;
        }
        return open;
    }
    default: return at + 1;
    }
}

}  // namespace qvrn
