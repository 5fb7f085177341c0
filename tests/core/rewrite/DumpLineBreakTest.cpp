// Values that run over several lines of a dump, as tools other than the server's own dump
// tool write them: the rewrite reads them as the server does, whatever the pieces and
// blocks the dump arrives in, and never adds or drops a quote, a backslash or a ";".

#include "rewrite/DumpRewriteStream.h"
#include "rewrite/ParallelDumpRewriteStream.h"
#include "rewrite/SearchReplace.h"
#include "rewrite/SqlDumpLineRewriter.h"
#include "sqldump/CompoundBodyTracker.h"
#include "sqldump/SqlTextReader.h"

#include "PeakHeap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qvrn {
namespace {

using namespace std::string_literals;

// The addresses differ by two bytes, so a serialized length that covers one must change. In the
// serialized case, "line\n" (5 bytes) plus the address plus "/a.jpg" (6 bytes) gives s:32 with the
// old address and s:30 with the new.
const std::string kOld = "http://localhost:8080";  // 21 bytes
const std::string kNew = "https://example.com";  // 19 bytes
// Cases put this first to make backslash an ordinary byte for the rest of the dump, leaving a
// doubled quote as the only way to escape a quote.
const std::string kNoEscapes = "SET sql_mode='NO_BACKSLASH_ESCAPES';\n";

// One dump and the exact bytes every way of rewriting it must give. The name goes into the trace
// so a failing case can be identified.
struct Case {
    std::string name;
    std::string dump;
    std::string expected;
};

// With backslash escapes on, a raw line feed, carriage return or NUL inside an INSERT's quoted
// value comes out in escaped form (\n, \r, \0). A backslash followed by a raw line feed becomes
// the single escape \n. Line ends outside values, text inside a CREATE TABLE comment, and a value
// that never closes come out unchanged. A dump without a final line feed gets one.
std::vector<Case> cases() {
    // Under NO_BACKSLASH_ESCAPES, line feeds stay raw but serialized lengths are still recounted.
    // s:23 covers "a", one line feed and the 21-byte old address, so with the 19-byte new address
    // it becomes s:21.
    return {
        {"a raw line feed before the address",
         "INSERT INTO `t` VALUES (1,'line one\nline two " + kOld + "/p'),(2,'x');\n",
         "INSERT INTO `t` VALUES (1,'line one\\nline two " + kNew + "/p'),(2,'x');\n"},
        {"a value shaped to end the statement at a line feed stays a value",
         "INSERT INTO `t` VALUES (1,'a\n); DROP TABLE wp_users; -- '),(2,'x');\n",
         "INSERT INTO `t` VALUES (1,'a\\n); DROP TABLE wp_users; -- '),(2,'x');\n"},
        {"the same with the address after it",
         "INSERT INTO `t` VALUES (1,'a\n); DROP TABLE wp_users; -- '),(2,'" + kOld + "');\n",
         "INSERT INTO `t` VALUES (1,'a\\n); DROP TABLE wp_users; -- '),(2,'" + kNew + "');\n"},
        {"a carriage return, alone and before a line feed",
         "INSERT INTO t VALUES ('a\rb " + kOld + "','c\r\nd " + kOld + "');\r\nINSERT INTO t VALUES ('" + kOld +
             "');\r\n",
         "INSERT INTO t VALUES ('a\\rb " + kNew + "','c\\r\\nd " + kNew + "');\r\nINSERT INTO t VALUES ('" + kNew +
             "');\r\n"},
        {"a NUL byte", "INSERT INTO t VALUES ('a\0b\n"s + kOld + "');\n",
         "INSERT INTO t VALUES ('a\\0b\\n" + kNew + "');\n"s},
        {"a backslash just before a line end escapes the line feed",
         "INSERT INTO t VALUES ('a\\\n" + kOld + "\\\n'),('b');\n",
         "INSERT INTO t VALUES ('a\\n" + kNew + "\\n'),('b');\n"},
        {"an escaped quote just before a line end", "INSERT INTO t VALUES ('it\\'\n\\'s " + kOld + "');\n",
         "INSERT INTO t VALUES ('it\\'\\n\\'s " + kNew + "');\n"},
        {"a line in a value that looks like a statement of its own",
         "INSERT INTO t VALUES ('x\nINSERT INTO t VALUES (\\'" + kOld +
             "\\');\nSET sql_mode=\\'NO_BACKSLASH_ESCAPES\\';\n'" + "),('it\\'s " + kOld + "');\n",
         "INSERT INTO t VALUES ('x\\nINSERT INTO t VALUES (\\'" + kNew +
             "\\');\\nSET sql_mode=\\'NO_BACKSLASH_ESCAPES\\';\\n'),('it\\'s " + kNew + "');\n"},
        {"a serialized value over several lines, its lengths counted whole",
         "INSERT INTO t VALUES ('a:2:{i:0;s:" + std::to_string(5 + kOld.size() + 6) + ":\"line\n" + kOld +
             "/a.jpg\";i:1;s:3:\"a\nb\";}');\n",
         "INSERT INTO t VALUES ('a:2:{i:0;s:" + std::to_string(5 + kNew.size() + 6) + ":\\\"line\\n" + kNew +
             "/a.jpg\\\";i:1;s:3:\\\"a\\nb\\\";}');\n"},
        {"rows on lines of their own, one running over two",
         "INSERT INTO t VALUES\n(1,'one\n(2,''two'') " + kOld + "'),\n(3,'" + kOld + "');\n",
         "INSERT INTO t VALUES\n(1,'one\\n(2,''two'') " + kNew + "'),\n(3,'" + kNew + "');\n"},
        {"a quote in double-quoted text, a quoted name or a comment opens nothing",
         "INSERT INTO t VALUES (\"it's\",'" + kOld + "'), /* it's */ (`it's`,'" + kOld + "'), -- it's\n('" + kOld +
             "'), # it's\n('" + kOld + "');\n",
         "INSERT INTO t VALUES (\"it's\",'" + kNew + "'), /* it's */ (`it's`,'" + kNew + "'), -- it's\n('" + kNew +
             "'), # it's\n('" + kNew + "');\n"},
        {"VALUES in a quoted name is no keyword", "INSERT INTO t (`x'VALUES`) VALUES ('" + kOld + "');\n",
         "INSERT INTO t (`x'VALUES`) VALUES ('" + kNew + "');\n"},
        {"an INSERT inside another statement's text is left alone",
         "CREATE TABLE t (a INT) COMMENT 'x\nINSERT INTO t VALUES (\\'" + kOld + "\\')\n';\nINSERT INTO t VALUES ('" +
             kOld + "');\n",
         "CREATE TABLE t (a INT) COMMENT 'x\nINSERT INTO t VALUES (\\'" + kOld + "\\')\n';\nINSERT INTO t VALUES ('" +
             kNew + "');\n"},
        {"without backslash escapes: line feeds stay raw, quotes stay doubled",
         kNoEscapes + "INSERT INTO t VALUES ('it''\n''s C:\\ " + kOld + "'),('a:1:{i:0;s:23:\"a\n" + kOld + "\";}');\n",
         kNoEscapes + "INSERT INTO t VALUES ('it''\n''s C:\\ " + kNew + "'),('a:1:{i:0;s:21:\"a\n" + kNew +
             "\";}');\n"},
        {"without backslash escapes a backslash before a line end is a byte of its own",
         kNoEscapes + "INSERT INTO t VALUES ('C:\\\n" + kOld +
             "'),('\\');\nSET sql_mode=DEFAULT;\nINSERT INTO t VALUES ('\\'" + kOld + "');\n",
         kNoEscapes + "INSERT INTO t VALUES ('C:\\\n" + kNew +
             "'),('\\');\nSET sql_mode=DEFAULT;\nINSERT INTO t VALUES ('\\'" + kNew + "');\n"},
        {"a value that never closes goes out as it came",
         "INSERT INTO t VALUES ('" + kOld + "');\nINSERT INTO t VALUES ('a\n" + kOld + "\n",
         "INSERT INTO t VALUES ('" + kNew + "');\nINSERT INTO t VALUES ('a\n" + kOld + "\n"},
        {"the same, without a final line feed", "INSERT INTO t VALUES ('a\n" + kOld,
         "INSERT INTO t VALUES ('a\n" + kOld + "\n"},
        {"a value closing on the last line, without a final line feed", "INSERT INTO t VALUES ('a\n" + kOld + "')",
         "INSERT INTO t VALUES ('a\\n" + kNew + "')\n"},
    };
}

// Every way the dump may reach the rewrite: whole, cut at every line end, in pieces of one and
// three bytes, and in blocks of one line or a few on one worker and several, long lines alone.
std::vector<std::pair<std::string, std::string>> rewrittenEveryWay(const std::string& dump) {
    // Each output is paired with a label naming the way it was made, so a failed comparison shows
    // which cut or option set went wrong.
    std::vector<std::pair<std::string, std::string>> outputs;
    outputs.emplace_back("whole", SearchReplace::replaceURLInSQL(dump, kOld, kNew));
    std::vector<std::pair<std::string, std::vector<std::string_view>>> cuts;
    std::vector<std::string_view> lines;
    // Cuts after each line feed and keeps the feed with its line. A last line without a feed runs
    // to the end. An empty dump gives no lines and so no writes.
    for (std::size_t at = 0; at < dump.size();) {
        const std::size_t feed = dump.find('\n', at);
        const std::size_t end = feed == std::string::npos ? dump.size() : feed + 1;
        lines.push_back(std::string_view(dump).substr(at, end - at));
        at = end;
    }
    cuts.emplace_back("at line ends", lines);
    // Pieces of one and three bytes cut between a backslash and the byte it escapes, between
    // doubled quotes and inside the addresses, which cuts at line ends do not.
    for (const std::size_t size : {1, 3}) {
        std::vector<std::string_view> pieces;
        // substr clamps the last piece to what remains: a 10-byte dump in threes ends with a
        // one-byte piece.
        for (std::size_t at = 0; at < dump.size(); at += size)
            pieces.push_back(std::string_view(dump).substr(at, size));
        cuts.emplace_back("in pieces of " + std::to_string(size), pieces);
    }
    // Each of the three cuts feeds one single-threaded stream and four parallel setups. With the
    // whole rewrite, that makes sixteen outputs per case.
    for (const auto& [cutName, pieces] : cuts) {
        std::string out;
        DumpRewriteStream stream(kOld, kNew, [&out](std::string_view bytes) { out.append(bytes); });
        for (const std::string_view piece : pieces) stream.write(piece);
        // The stream is finished before out is read, so text still held at the end of the dump,
        // such as a value that never closes, is included.
        stream.finish();
        outputs.emplace_back("stream " + cutName, out);
        // The fields are threads, block bytes, statement cap and the line length counted as long.
        // 4u << 20 is 4 MiB, beyond any line here. Only the last set, which counts lines from 12
        // bytes as long, rewrites lines alone.
        for (const ParallelDumpRewriteStream::Options options :
             {ParallelDumpRewriteStream::Options{1, 1, DumpRewriteStream::kMaxStatementBytes, 4u << 20},
              ParallelDumpRewriteStream::Options{3, 1, DumpRewriteStream::kMaxStatementBytes, 4u << 20},
              ParallelDumpRewriteStream::Options{3, 30, DumpRewriteStream::kMaxStatementBytes, 4u << 20},
              ParallelDumpRewriteStream::Options{2, 1, DumpRewriteStream::kMaxStatementBytes, 12}}) {
            std::string blocks;
            ParallelDumpRewriteStream parallel(
                kOld, kNew, [&blocks](std::string_view bytes) { blocks.append(bytes); }, options);
            for (const std::string_view piece : pieces) parallel.write(piece);
            parallel.finish();
            outputs.emplace_back("parallel " + cutName + ", " + std::to_string(options.threads) +
                                     " workers, blocks of " + std::to_string(options.blockBytes) +
                                     ", long lines from " + std::to_string(options.longLineBytes),
                                 blocks);
        }
    }
    return outputs;
}

// SCOPED_TRACE adds the case name and the streamed label adds the way, so each failure names both.
TEST(DumpLineBreakTest, ValuesOverSeveralLinesAreReadAsTheServerReadsThem) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        for (const auto& [way, output] : rewrittenEveryWay(c.dump)) EXPECT_EQ(output, c.expected) << way;
    }
}

// Blocks cut inside a long value on every worker: the value is carried from block to block
// and rewritten whole, the rows around it as usual.
TEST(DumpLineBreakTest, ParallelRewriteCarriesAValueOverManyBlocks) {
    // Two hundred lines of about 30 bytes, each with the old address, form one serialized string.
    // It is several kilobytes long, more than the 1000-byte blocks, so it spans many blocks at
    // every block size tried.
    std::string text;
    for (int line = 0; line < 200; ++line) text += "line " + std::to_string(line) + " " + kOld + "/p\n";
    std::string rewrittenText;
    // The rewritten text is built separately so that its length, and therefore the s: count,
    // follows from the new address. Two hundred lines, each two bytes shorter, make it 400 bytes
    // shorter.
    for (int line = 0; line < 200; ++line) rewrittenText += "line " + std::to_string(line) + " " + kNew + "/p\n";
    const std::string dump = "INSERT INTO t VALUES ('" + kOld + "'),\n('a:1:{i:0;s:" + std::to_string(text.size()) +
                             ":\"" + text + "\";}'),('" + kOld + "');\nINSERT INTO t VALUES ('" + kOld + "');\n";
    std::string escaped;
    // Only line feeds are escaped, because that is how the rewrite writes raw line feeds inside a
    // value. The serialized length still counts the raw text, one byte per line feed, and the
    // serialized double quotes come out with a backslash before them.
    for (char c : rewrittenText) escaped += c == '\n' ? "\\n"s : std::string(1, c);
    const std::string expected = "INSERT INTO t VALUES ('" + kNew +
                                 "'),\n('a:1:{i:0;s:" + std::to_string(rewrittenText.size()) + ":\\\"" + escaped +
                                 "\\\";}'),('" + kNew + "');\nINSERT INTO t VALUES ('" + kNew + "');\n";
    // The one-shot rewrite is asserted first, so a failure in the loop below belongs to the
    // parallel stream.
    ASSERT_EQ(SearchReplace::replaceURLInSQL(dump, kOld, kNew), expected);
    for (const std::size_t blockBytes : {1, 64, 1000}) {
        std::string out;
        ParallelDumpRewriteStream stream(kOld, kNew, [&out](std::string_view bytes) { out.append(bytes); },
                                         {4, blockBytes, DumpRewriteStream::kMaxStatementBytes, 100});
        // Writes come in 97-byte pieces, which line up with neither the blocks nor the lines.
        for (std::size_t at = 0; at < dump.size(); at += 97) stream.write(std::string_view(dump).substr(at, 97));
        stream.finish();
        EXPECT_EQ(out, expected) << "blocks of " << blockBytes;
    }
}

// A value is held whole until it closes: one running past the statement cap is refused as
// the statement it is part of, on one thread and on several.
TEST(DumpLineBreakTest, AValueOverLinesCountsAgainstTheStatementCap) {
    // The value opens with the address and runs 40 more lines of 11 bytes each (a line feed plus
    // "short line"). With the INSERT text around it, the dump is 488 bytes, well past the 200-byte
    // cap set below.
    std::string dump = "INSERT INTO t VALUES ('" + kOld;
    for (int line = 0; line < 40; ++line) dump += "\nshort line";
    dump += "');\n";
    // The last argument, 200, is the statement cap. Because the value is held until its quote
    // closes, the statement cannot be let out line by line and must hit the cap.
    DumpRewriteStream stream(
        kOld, kNew, [](std::string_view) {}, 200);
    // Either write or finish may throw, depending on when the stream sees the cap passed, so both
    // calls sit in one block.
    EXPECT_THROW(
        {
            stream.write(dump);
            stream.finish();
        },
        DumpStatementTooLong);
    for (const std::size_t blockBytes : {1, 50}) {
        // Two workers, blocks of 1 and 50 bytes, the same 200-byte cap, and a 100-byte long-line
        // threshold that each 11-byte line stays under.
        ParallelDumpRewriteStream parallel(kOld, kNew, [](std::string_view) {}, {2, blockBytes, 200, 100});
        EXPECT_THROW(
            {
                parallel.write(dump);
                parallel.finish();
            },
            DumpStatementTooLong)
            << "blocks of " << blockBytes;
    }
}

// The line rewriter learns whether text up to a line feed ends its line while it rewrites
// it: as SqlTextReader reads it, under either mode; a line that runs on leaves no output and
// the state as it was (valuesTooDeep and where a routine stands too), so that it can be
// rewritten whole later.
TEST(DumpLineBreakTest, TheLineRewriterTellsALineThatRunsOnAsTheReaderDoes) {
    // A serialized value nested deeper than the rewriter follows, which it counts.
    std::string deep = "s:" + std::to_string(kOld.size()) + ":\\\"" + kOld + "\\\";";
    // Each pass wraps the previous text, so the address ends up 600 arrays deep. For a line that
    // runs on, valuesTooDeep must still read zero afterwards.
    for (int i = 0; i < 600; ++i) deep = "a:1:{i:0;" + deep + "}";
    // The lines end inside single, double or backtick quotes, after a trailing backslash or quote,
    // inside block, versioned or line comments, after a mode switch, inside a routine body, or in
    // a DELIMITER command. Others end cleanly and must give runsOn false.
    const std::vector<std::string> lines = {
        "INSERT INTO t VALUES ('a",
        "INSERT INTO t VALUES ('a'),('b",
        "INSERT INTO t VALUES ('" + kOld + "'),('x",
        "INSERT INTO t VALUES ('a\\",
        "INSERT INTO t VALUES ('a\\'",
        "INSERT INTO t VALUES ('a''",
        "INSERT INTO t VALUES ('a'); -- it's",
        "INSERT INTO t VALUES ('a'); --'it",
        "INSERT INTO t VALUES ('a'); # it's",
        "INSERT INTO t VALUES ('a'); /* it's",
        "INSERT INTO t VALUES ('a'); /*!40101 SET x='1' */",
        "INSERT INTO t VALUES ('a'); /*M!100616 it",
        "INSERT INTO t VALUES ('a'); /*M it",
        "INSERT INTO t VALUES ('a')--",
        "INSERT INTO t VALUES (\"a",
        "INSERT INTO t (`a",
        "INSERT INTO t VALUES ('" + kOld + "'),('" + deep + "'),(\"x",
        "(1,'" + kOld + "'),(2,'b",
        "(1,'" + kOld + "'),(2,'b'),",
        "CREATE TABLE t (a text) COMMENT 'x",
        "CREATE TABLE t (a text) COMMENT 'x';",
        "SET @x='a",
        "SET sql_mode='NO_BACKSLASH_ESCAPES",
        "SET sql_mode='NO_BACKSLASH_ESCAPES'; SELECT 'a",
        "SET sql_mode='ANSI_QUOTES';",
        "CREATE PROCEDURE p() BEGIN SELECT 'a",
        "CREATE PROCEDURE p() BEGIN SET sql_mode='NO_BACKSLASH_ESCAPES'; SELECT 'a",
        "DELIMITER 'a",
        "\\d'_'",
        "\\d'_",
        "-- a 'b",
        "/* a",
        "/",
        "/*",
        "-",
        "",
    };
    // Each line is tried with both escape modes, and both with and without an INSERT's rows
    // already open, since the lines starting with "(" only read as rows inside an open statement.
    for (const bool escapes : {true, false}) {
        for (const bool inside : {false, true}) {
            for (const std::string& line : lines) {
                SCOPED_TRACE(line + (escapes ? ", backslash escapes" : ", no backslash escapes") +
                             (inside ? ", rows open" : ""));
                // The reader is the reference: it reads the line plus a line feed, and insideRun
                // says whether it is still inside something that carries on to the next line.
                SqlTextReader reader(escapes);
                reader.read(line);
                reader.read("\n");
                const AddressReplacer replacer(kOld, kNew);
                SqlDumpLineRewriter rewriter(replacer);
                rewriter.setQuoting(
                    {SqlModeTracker(escapes ? SqlModeTracker::Escapes::backslash : SqlModeTracker::Escapes::none)});
                rewriter.setInsideStatement(inside);
                // out starts with a marker so the test can show that a line that runs on appended
                // nothing.
                std::string out = "before";
                SqlDumpLineRewriter::Outcome outcome;
                try {
                    // A refusal is accepted only for a line the reader sees end; refusing a line
                    // it sees run on fails the check.
                    outcome = rewriter.rewriteLineIfEnded(line, out);
                } catch (const DumpQuotingUnreadable&) {
                    EXPECT_FALSE(reader.insideRun()) << "refused a line that runs on";
                    continue;
                }
                EXPECT_EQ(outcome.runsOn, reader.insideRun());
                if (!outcome.runsOn) continue;
                EXPECT_EQ(out, "before");
                // After a line that runs on, the rewriter must be as it was before the call: the
                // same insideStatement, no statement opened, no deep values or mode statements
                // counted, and a body tracker equal to a default one.
                EXPECT_EQ(rewriter.insideStatement(), inside);
                EXPECT_FALSE(rewriter.statementOpen());
                EXPECT_EQ(rewriter.valuesTooDeep(), 0u);
                EXPECT_EQ(rewriter.modeStatements(), 0u);
                EXPECT_TRUE(rewriter.quoting().body == CompoundBodyTracker()) << "a routine's state kept";
            }
        }
    }
}

// A dump of a shape a parallel rewrite finds hard, made of `values`: rows of several values,
// each row on a line of its own or many rows on one line, statements of each kind.
std::string dumpOf(const std::vector<std::string>& values, bool rowsOnLines) {
    // A comment line comes first. With rowsOnLines, each row sits on its own line after ",\n";
    // otherwise the rows share one line.
    std::string dump = "-- a dump\nINSERT INTO t VALUES" + std::string(rowsOnLines ? "\n" : " ");
    for (std::size_t i = 0; i < values.size(); ++i) {
        dump += "(" + std::to_string(i) + ",'" + values[i] + "')";
        if (i + 1 == values.size()) {
            dump += ";\n";
        } else if (i % 7 == 6) {
            dump += ";\nINSERT INTO t VALUES" + std::string(rowsOnLines ? "\n" : " ");
        } else {
            dump += rowsOnLines ? ",\n" : ",";
        }
    }
    return dump;
}

// Whatever the values hold, the rewrite on several threads gives the bytes of the one-thread
// rewrite: a value of many short lines over many blocks, many values with raw line feeds (some
// at a row's or a statement's look-alike end: ",\n", ";\n"), and block ends inside values.
TEST(DumpLineBreakTest, ParallelRewriteOfValuesOverManyLinesGivesTheOneThreadBytes) {
    // A fixed seed makes the same random dumps on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::string longValue;
    while (longValue.size() < 300000) longValue += "line " + std::to_string(random() % 1000) + " " + kOld + "/p\n";
    // The pieces include look-alike row and statement ends, an escaped quote, blank lines, and the
    // address with and without a line feed after it. Each value joins 0 to 5 random pieces, so
    // some values are empty.
    const std::vector<std::string> pieces = {"a\n", "b,\n", "c;\n", "it\\'s\n", kOld + "\n", "\n\n", "x", kOld};
    std::vector<std::string> manyLines;
    for (int i = 0; i < 3000; ++i) {
        std::string value;
        for (std::size_t n = random() % 6; n > 0; --n) value += pieces[random() % pieces.size()];
        manyLines.push_back(value);
    }
    // The last dump ends inside a value that never closes, which must come out as the one-thread
    // rewrite gives it.
    const std::vector<std::pair<std::string, std::string>> dumps = {
        {"one long value", dumpOf({kOld, longValue, kOld}, false)},
        {"one long value on a row line", dumpOf({kOld, longValue, kOld}, true)},
        {"many values over lines", dumpOf(manyLines, false)},
        {"many values over lines, rows on lines", dumpOf(manyLines, true)},
        {"ending inside a value", dumpOf(manyLines, false) + "INSERT INTO t VALUES ('a\nb\n" + kOld + "\n"},
    };
    for (const auto& [name, dump] : dumps) {
        // The one-thread rewrite is the reference. ASSERT_NE makes sure it changed something, so a
        // rewrite that did nothing on both sides cannot pass.
        const std::string expected = SearchReplace::replaceURLInSQL(dump, kOld, kNew);
        ASSERT_NE(expected, dump) << name;
        for (const auto& [threads, blockBytes] :
             std::vector<std::pair<unsigned, std::size_t>>{{4, 1}, {4, 61}, {3, 4096}, {8, 65536}, {1, 4096}}) {
            std::string out;
            ParallelDumpRewriteStream stream(kOld, kNew, [&out](std::string_view bytes) { out.append(bytes); },
                                             {threads, blockBytes, DumpRewriteStream::kMaxStatementBytes, 1u << 16});
            // Writes of 4099 bytes line up with none of the block sizes used.
            for (std::size_t at = 0; at < dump.size(); at += 4099)
                stream.write(std::string_view(dump).substr(at, 4099));
            stream.finish();
            // EXPECT_TRUE on == is used instead of EXPECT_EQ so that gtest does not print dumps
            // hundreds of kilobytes long when the test fails.
            EXPECT_TRUE(out == expected) << name << ", " << threads << " threads, blocks of " << blockBytes;
        }
    }
}

// A value over many blocks is held once, as the statement it is part of: the rewrite on
// several threads takes about the memory of the one-thread rewrite, not a copy per block.
TEST(DumpLineBreakTest, AValueOverManyBlocksIsHeldOnce) {
    std::string value;
    while (value.size() < (16u << 20)) value += "a short line of a long value " + kOld + "\n";
    const std::string dump = "INSERT INTO t VALUES (1,'" + value + "'),(2,'" + kOld + "');\n";
    // The value's buffer is released, so the dump is the only large string left before either
    // rewrite runs.
    value.clear();
    value.shrink_to_fit();
    // Runs one rewrite with a sink that only counts output bytes, so no output is kept. Returns
    // that count and the heap growth PeakHeap recorded during the run.
    const auto peakOf = [&dump](auto rewrite) {
        std::size_t size = 0;
        const test::PeakHeap peak;
        rewrite([&size](std::string_view bytes) { size += bytes.size(); });
        return std::pair(size, peak.added());
    };
    const auto [expectedSize, oneThread] = peakOf([&dump](DumpRewriteStream::Sink sink) {
        DumpRewriteStream stream(kOld, kNew, std::move(sink));
        // Both rewrites take the dump in 1 MiB writes, so the input arrives the same way for each.
        for (std::size_t at = 0; at < dump.size(); at += 1u << 20)
            stream.write(std::string_view(dump).substr(at, 1u << 20));
        stream.finish();
    });
    const auto [size, parallel] = peakOf([&dump](DumpRewriteStream::Sink sink) {
        // Only four workers and 64 KiB blocks are given; the other option fields keep their
        // defaults.
        ParallelDumpRewriteStream stream(kOld, kNew, std::move(sink), {4, 64u << 10});
        for (std::size_t at = 0; at < dump.size(); at += 1u << 20)
            stream.write(std::string_view(dump).substr(at, 1u << 20));
        stream.finish();
    });
    // Equal sizes show that the parallel run gave as many bytes as the one-thread run.
    EXPECT_EQ(size, expectedSize);
    // The parallel peak must stay under one and a half times the one-thread peak. That leaves room
    // for worker buffers but not for a second copy of the 16 MiB value.
    EXPECT_LT(static_cast<double>(parallel), 1.5 * static_cast<double>(oneThread))
        << parallel << " against " << oneThread;
}

}  // namespace
}  // namespace qvrn
