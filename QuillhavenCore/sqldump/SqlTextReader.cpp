#include "sqldump/SqlTextReader.h"

#include "rewrite/ByteChunk.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace qvrn {

namespace {

// What follows "--" to make it a comment: a blank or a control character.
bool endsDashes(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The next of `a` or `b` in `text` from `at`, or its size. Quoted text is most of a dump,
// so it is looked at sixteen bytes at a time.
std::size_t findEither(std::string_view text, std::size_t at, char a, char b) {
    const ByteChunk::Lanes first = ByteChunk::splat(a);
    const ByteChunk::Lanes second = ByteChunk::splat(b);
    for (; text.size() - at >= ByteChunk::kSize; at += ByteChunk::kSize) {
        const ByteChunk::Lanes bytes = ByteChunk::load(text.data() + at);
        const std::uint32_t marked = ByteChunk::bits((bytes == first) | (bytes == second));
        if (marked != 0) return at + static_cast<std::size_t>(std::countr_zero(marked));
    }
    for (; at < text.size(); ++at) {
        if (text[at] == a || text[at] == b) return at;
    }
    return text.size();
}

}  // namespace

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
    default: state_ = State::code;
    }
}

void SqlTextReader::read(std::string_view bytes) {
    const std::size_t size = bytes.size();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        switch (state_) {
        case State::code: {
            // Runs of plain code are most of a statement outside its values.
            while (i < size && !opensRun(bytes[i])) ++i;
            if (i < size) inCode(bytes[i]);
            break;
        }
        case State::dash:
            if (c == '-') {
                state_ = State::dashDash;
            } else {
                inCode(c);
            }
            break;
        case State::dashDash:
            // In "---" the last two dashes may still open a comment.
            if (c == '-') break;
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
        case State::slashStar:
            state_ = c == '!'   ? State::code
                     : c == 'M' ? State::slashStarM
                     : c == '*' ? State::blockStar
                                : State::blockComment;
            break;
        case State::slashStarM:
            state_ = c == '!' ? State::code : c == '*' ? State::blockStar : State::blockComment;
            break;
        case State::singleQuoted:
        case State::doubleQuoted: {
            const char quote = state_ == State::singleQuoted ? '\'' : '"';
            const std::size_t stop = findEither(bytes, i, quote, backslashEscapes_ ? '\\' : quote);
            if (stop == size) return;
            i = stop;
            if (bytes[i] == quote) {
                state_ = State::code;
            } else {
                state_ = state_ == State::singleQuoted ? State::singleEscape : State::doubleEscape;
            }
            break;
        }
        case State::singleEscape: state_ = State::singleQuoted; break;
        case State::doubleEscape: state_ = State::doubleQuoted; break;
        case State::backQuoted: {
            const void* quote = std::memchr(bytes.data() + i, '`', size - i);
            if (quote == nullptr) return;
            i = static_cast<std::size_t>(static_cast<const char*>(quote) - bytes.data());
            state_ = State::code;
            break;
        }
        case State::lineComment: {
            const void* feed = std::memchr(bytes.data() + i, '\n', size - i);
            if (feed == nullptr) return;
            i = static_cast<std::size_t>(static_cast<const char*>(feed) - bytes.data());
            state_ = State::code;
            break;
        }
        case State::blockComment: {
            const void* star = std::memchr(bytes.data() + i, '*', size - i);
            if (star == nullptr) return;
            i = static_cast<std::size_t>(static_cast<const char*>(star) - bytes.data());
            state_ = State::blockStar;
            break;
        }
        case State::blockStar:
            if (c == '/') {
                state_ = State::code;
            } else if (c != '*') {
                state_ = State::blockComment;
            }
            break;
        }
    }
}

std::size_t SqlTextReader::endOfRun(std::string_view text, std::size_t at, bool backslashEscapes) {
    const std::size_t size = text.size();
    const char c = text[at];
    const auto find = [&](char what, std::size_t from) {
        const void* found = from < size ? std::memchr(text.data() + from, what, size - from) : nullptr;
        return found == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    };
    switch (c) {
    case '\'':
    case '"':
        for (std::size_t i = at + 1; i < size; ++i) {
            i = findEither(text, i, c, backslashEscapes ? '\\' : c);
            if (i == size) break;
            if (text[i] == c) return i + 1;
            ++i;  // the escaped byte
        }
        return size;
    case '`': {
        const std::size_t close = find('`', at + 1);
        return close == size ? size : close + 1;
    }
    case '#': return find('\n', at + 1);
    case '-':
        if (at + 1 < size && text[at + 1] == '-' && (at + 2 == size || endsDashes(text[at + 2]))) {
            return find('\n', at + 2);
        }
        return at + 1;
    case '/': {
        if (at + 1 >= size || text[at + 1] != '*') return at + 1;
        if (at + 2 < size && (text[at + 2] == '!' || (text[at + 2] == 'M' && at + 3 < size && text[at + 3] == '!'))) {
            return at + 2;
        }
        for (std::size_t star = find('*', at + 2); star < size; star = find('*', star + 1)) {
            if (star + 1 < size && text[star + 1] == '/') return star + 2;
        }
        return size;
    }
    default: return at + 1;
    }
}

}  // namespace qvrn
