#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qvrn {

// Where a point of SQL text stands as the server reads it: in code, inside a quoted text
// (single, double or back quotes), or in a comment. Quoted text and block comments run
// over line ends; a line feed inside one belongs to it. A backslash escapes the next byte
// (a line feed too) in single- and double-quoted text unless the session's SQL mode turns
// backslash escapes off; a quote written twice closes and reopens, which reads the same.
// Versioned comments ("/*!40101 ...", "/*M!100616 ...") are code that the server runs.
//
// Every reader of dump text takes its quoting from here, fed pieces that may split anywhere.
class SqlTextReader {
public:
    enum class Place : std::uint8_t { code, singleQuoted, doubleQuoted, backQuoted, lineComment, blockComment };

    explicit SqlTextReader(bool backslashEscapes = true) : backslashEscapes_(backslashEscapes) {}
    // A reader past the opening of a quoted text or comment, whose body comes next; for a
    // reader that tells the opening apart itself. A block comment's body is never versioned.
    static SqlTextReader within(Place place, bool backslashEscapes = true);

    // The mode of the text read next; switched only where a statement sets it.
    void setBackslashEscapes(bool on) { backslashEscapes_ = on; }
    bool backslashEscapes() const { return backslashEscapes_; }

    void read(std::string_view bytes);
    // Inside quoted text or a comment (place() is not code), reads on to where it ends, as
    // endOfRun() places that end, and returns how many bytes it read: all of them when it goes
    // on past them, and the next piece goes on with it. At a line comment's end the line feed
    // is left to read next. Reads nothing elsewhere.
    std::size_t readRun(std::string_view bytes);

    Place place() const;
    // Nothing begun and not ended: the next byte starts a token of its own.
    bool atRest() const { return state_ == State::code; }
    // Inside quoted text or a block comment, which a line feed here does not end.
    bool insideRun() const;

    // The end of the quoted text or comment that opens at `at` of `text` (at a quote, "#",
    // "--" and a blank, or "/*"), past its closing quote or "*/", at the line feed that ends a
    // line comment, or `text.size()` when it does not end in `text`. `at + 1` where nothing
    // opens (a lone "-" or "/"); `at + 2` past the "/*" of a versioned comment, whose text is code.
    static std::size_t endOfRun(std::string_view text, std::size_t at, bool backslashEscapes);
    // As endOfRun(), but npos where the run does not end in `text`, so that a reader of pieces
    // knows to wait for more.
    static std::size_t endOfRunWithin(std::string_view text, std::size_t at, bool backslashEscapes);
    // The bytes at which endOfRun() may have something to say.
    static bool opensRun(char c) { return c == '\'' || c == '"' || c == '`' || c == '#' || c == '-' || c == '/'; }
    // What follows "--" to make it a comment: a blank or a control character.
    static bool endsDashes(char c) { return static_cast<unsigned char>(c) <= ' '; }

    bool operator==(const SqlTextReader&) const = default;

private:
    enum class State : std::uint8_t {
        code,
        dash,  // "-": a comment if another follows, and a blank after it
        dashDash,
        slash,
        slashStar,  // "/*": versioned if "!" or "M!" follows
        slashStarM,
        singleQuoted,
        singleEscape,
        doubleQuoted,
        doubleEscape,
        backQuoted,
        lineComment,
        blockComment,
        blockStar,
    };

    // One byte in code; also the byte after a "-" or "/" that opened nothing.
    void inCode(char c);

    State state_ = State::code;
    bool backslashEscapes_ = true;
};

}  // namespace qvrn
