#pragma once

#include "Fuzzing.h"
#include "sqldump/ClientDelimiterCommand.h"
#include "sqldump/SqlModeTracker.h"

#include <string>
#include <string_view>
#include <vector>

// A reader of a dump as the client sends it and the server runs it, for the targets that
// check what the dump readers make of one: the client's delimiter, the statements the server
// runs (several a batch under a delimiter of the dump's own), the SQL mode they set, and the
// statements that run SQL text of their own, after which the mode is not known here; and how
// the server reads a DEFINER clause's account.
namespace qvrn::fuzz {

// A run of code (everything but single-quoted values, byte for byte: comments, names and
// double-quoted text too) or one single-quoted value as the server decodes it.
struct Token {
    bool value = false;
    std::string text;
    bool operator==(const Token&) const = default;
};

struct ServerReading {
    std::vector<Token> tokens;
    bool modeKnown = true;  // every statement that sets the mode was followed
    // The mode after the last statement the client sent whole.
    qvrn::SqlModeTracker::Escapes escapes = qvrn::SqlModeTracker::Escapes::backslash;
};

inline std::string serverUnescape(char c) {
    switch (c) {
    case '0': return std::string(1, '\0');
    case 'b': return "\b";
    case 'n': return "\n";
    case 'r': return "\r";
    case 't': return "\t";
    case 'Z': return "\x1a";
    case '%': return "\\%";
    case '_': return "\\_";
    default: return std::string(1, c);
    }
}

// The end of a run opened at `i` by `quote` that ends at the same quote, a doubled one
// staying inside; past it, or `npos` when it never ends.
inline std::size_t quotedEnd(std::string_view sql, std::size_t i, char quote, bool escapes) {
    for (std::size_t j = i + 1; j < sql.size(); ++j) {
        if (escapes && sql[j] == '\\') {
            ++j;
        } else if (sql[j] == quote) {
            if (j + 1 < sql.size() && sql[j + 1] == quote) {
                ++j;
            } else {
                return j + 1;
            }
        }
    }
    return std::string_view::npos;
}

// Whether a statement may define a routine, trigger or event, whose body runs when that does.
inline bool mayDefineRoutine(std::string_view statement) {
    return holdsWord(statement, "create") && (holdsWord(statement, "procedure") || holdsWord(statement, "function") ||
                                              holdsWord(statement, "trigger") || holdsWord(statement, "event"));
}

// The words of `statement` in code, in order, a versioned comment's opening left out.
inline std::vector<std::string_view> codeWords(std::string_view statement, bool escapes) {
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < statement.size();) {
        const char c = statement[i];
        if (c == '\'' || c == '"' || c == '`') {
            const std::size_t end = quotedEnd(statement, i, c, c != '`' && escapes);
            if (end == std::string_view::npos) break;
            words.emplace_back();  // a quoted text stands between words
            i = end;
        } else if (c == '/' && statement.compare(i, 3, "/*!") == 0) {
            i += 3;
            while (i < statement.size() && qvrn::sql::isDigit(statement[i])) ++i;
        } else if (c == '/' && statement.compare(i, 4, "/*M!") == 0) {
            i += 4;
            while (i < statement.size() && qvrn::sql::isDigit(statement[i])) ++i;
        } else if (qvrn::sql::isWordByte(c)) {
            const std::size_t start = i;
            while (i < statement.size() && qvrn::sql::isWordByte(statement[i])) ++i;
            words.push_back(statement.substr(start, i - start));
        } else {
            if (!qvrn::sql::isSpace(c)) words.emplace_back();
            ++i;
        }
    }
    return words;
}

// Whether the server runs SQL text of the statement's own (EXECUTE, PREPARE), or a SET whose
// mode MariaDB's SET STATEMENT ... FOR keeps: the mode may change where nothing reads it. The
// rest of SET STATEMENT ... FOR runs under the session's mode and leaves it.
inline bool runsUnreadText(std::string_view statement, bool escapes) {
    const std::vector<std::string_view> words = codeWords(statement, escapes);
    const auto is = [&](std::size_t at, std::string_view word) {
        return at < words.size() && qvrn::sql::sameWord(words[at], word);
    };
    if (is(0, "execute") || is(0, "prepare")) return true;
    if (!is(0, "set") || !is(1, "statement")) return false;
    for (std::size_t at = 2; at < words.size(); ++at) {
        if (is(at, "for")) return is(at + 1, "execute") || is(at + 1, "prepare") || is(at + 1, "set");
    }
    return false;
}

// What the client sends (comments left out) as the statements the server runs: split at ";"
// under a delimiter of the dump's own. After a routine's definition in the same batch, a
// statement may be the body's or the dump's, which is not told apart here: one that would
// switch backslash escapes leaves the mode unknown. So does a switch followed by quoted text
// of the same batch, which the client read under the mode before it, and a compound body
// that the client cuts at its first ";" (the server refuses the rest).
inline void runBatch(std::string_view batch, bool split, qvrn::SqlModeTracker& mode, ServerReading& reading) {
    bool routine = false;
    for (std::size_t from = 0; from <= batch.size() && reading.modeKnown;) {
        const bool escapes = mode.escapes() == qvrn::SqlModeTracker::Escapes::backslash;
        std::size_t end = split ? from : batch.size();
        while (end < batch.size() && batch[end] != ';') {
            const char c = batch[end];
            const std::size_t close =
                c == '\'' || c == '"' || c == '`' ? quotedEnd(batch, end, c, c != '`' && escapes) : end + 1;
            end = close == std::string_view::npos ? batch.size() : close;
        }
        const std::string_view statement = batch.substr(from, end - from);
        const bool defines = mayDefineRoutine(statement);
        if (defines && !split && (holdsWord(statement, "begin") || holdsWord(statement, "case"))) {
            reading.modeKnown = false;
            break;
        }
        if (!defines && runsUnreadText(statement, escapes)) {
            reading.modeKnown = false;
            break;
        }
        if (!defines && qvrn::SqlModeTracker::mayConcern(statement)) {
            const auto before = mode.escapes();
            mode.read(statement);
            const bool quotedAfter = batch.find_first_of("'\"\\", end) != std::string_view::npos;
            if (mode.escapes() == qvrn::SqlModeTracker::Escapes::unknown ||
                (mode.escapes() != before && (routine || quotedAfter))) {
                reading.modeKnown = false;
            }
        }
        routine = routine || defines;
        from = end + 1;
    }
}

inline ServerReading readAsServer(std::string_view sql) {
    ServerReading reading;
    qvrn::SqlModeTracker mode;
    std::string delimiter = ";";
    std::string statement;  // what the client sends next, comments left out
    const auto code = [&](std::string_view bytes) {
        if (reading.tokens.empty() || reading.tokens.back().value) reading.tokens.push_back({false, {}});
        reading.tokens.back().text.append(bytes);
    };
    const auto blank = [&] { return statement.find_first_not_of(" \t\r\n\v\f") == std::string::npos; };
    const auto endStatement = [&] {
        runBatch(statement, delimiter != ";", mode, reading);
        statement.clear();
    };
    const std::size_t n = sql.size();
    for (std::size_t i = 0; i < n && reading.modeKnown;) {
        const bool escapes = mode.escapes() == qvrn::SqlModeTracker::Escapes::backslash;
        if ((i == 0 || sql[i - 1] == '\n') && blank()) {
            // The client's own command, on a line of its own outside any statement.
            const std::size_t lineEnd = std::min(n, sql.find('\n', i));
            if (const auto command = qvrn::ClientDelimiterCommand::read(sql.substr(i, lineEnd - i), delimiter)) {
                code(sql.substr(i, *command));
                i += *command;
                continue;
            }
        }
        if (sql.compare(i, delimiter.size(), delimiter) == 0) {
            code(delimiter);
            i += delimiter.size();
            endStatement();
            reading.escapes = mode.escapes();
            continue;
        }
        const char c = sql[i];
        const char next = i + 1 < n ? sql[i + 1] : '\0';
        std::size_t end = i + 1;
        if (c == '\'' || c == '"' || c == '`') {
            end = quotedEnd(sql, i, c, c != '`' && escapes);
            if (end == std::string_view::npos) {
                code(sql.substr(i));  // never closed: the statement fails as it stands
                break;
            }
            statement.append(sql.substr(i, end - i));
            if (c != '\'') {
                code(sql.substr(i, end - i));
            } else {
                std::string value;
                for (std::size_t j = i + 1; j + 1 < end; ++j) {
                    if (escapes && sql[j] == '\\') {
                        value += serverUnescape(sql[++j]);
                    } else {
                        value.push_back(sql[j]);
                        if (sql[j] == '\'') ++j;  // one of a doubled pair
                    }
                }
                reading.tokens.push_back({true, value});
            }
        } else if (c == '#' ||
                   (c == '-' && next == '-' && (i + 2 >= n || static_cast<unsigned char>(sql[i + 2]) <= ' ')) ||
                   (c == '/' && next == '*' && !(i + 2 < n && sql[i + 2] == '!') &&
                    !(i + 3 < n && sql[i + 2] == 'M' && sql[i + 3] == '!'))) {
            const std::size_t close = c == '/' ? sql.find("*/", i + 2) : sql.find('\n', i);
            end = close == std::string_view::npos ? n : c == '/' ? close + 2 : close;
            code(sql.substr(i, end - i));
            statement.push_back(' ');
        } else {
            code(sql.substr(i, 1));
            statement.push_back(c);
        }
        i = end;
    }
    if (reading.modeKnown) endStatement();
    return reading;
}

// Whether `account` is one account as a DEFINER clause names it, and nothing else: a user as
// a name or a quoted text (no quote or backslash inside), then optionally "@" and a host
// quoted the same way or unquoted, which the server reads on over word bytes and dots.
inline bool isDefinerAccount(std::string_view account) {
    const auto part = [&](std::size_t at, bool host) {
        if (at >= account.size()) return std::string_view::npos;
        const char c = account[at];
        if (c == '\'' || c == '"' || c == '`') {
            const std::size_t close = account.find(c, at + 1);
            if (close == std::string_view::npos ||
                account.substr(at + 1, close - at - 1).find('\\') != std::string_view::npos) {
                return std::string_view::npos;
            }
            return close + 1;
        }
        std::size_t end = at;
        const auto ascii = [](char b) { return static_cast<unsigned char>(b) < 0x80 && qvrn::sql::isWordByte(b); };
        while (end < account.size() && (ascii(account[end]) || (host && end > at && account[end] == '.'))) ++end;
        return end == at ? std::string_view::npos : end;
    };
    const std::size_t user = part(0, false);
    if (user == account.size()) return true;
    if (user == std::string_view::npos || account[user] != '@') return false;
    // CURRENT_USER and CURRENT_ROLE are keywords, which no host follows.
    const std::string_view name = account.substr(0, user);
    if (qvrn::sql::sameWord(name, "current_user") || qvrn::sql::sameWord(name, "current_role")) return false;
    return part(user + 1, true) == account.size();
}

}  // namespace qvrn::fuzz
