/*
 * Checks that ParallelDumpRewriteStream, fed a SQL dump in pieces or from a file descriptor, gives
 * byte for byte what DumpRewriteStream gives when replacing kOld with kNew. Seeded generators
 * build dumps full of hard cases, the single-threaded rewrite of each gives the expected bytes,
 * and the parallel stream is run across thread counts, block sizes, long-line thresholds and write
 * piece sizes. Other tests pin the exact statement cap, the heap held for very long lines, output
 * written at a descriptor's offset, counts of too-deep values, and that a failing sink or full
 * disk ends the stream so later writes throw std::logic_error.
 */
#include "rewrite/DumpRewriteStream.h"
#include "rewrite/ParallelDumpRewriteStream.h"

#include "PeakHeap.h"
#include "PhpSerializedChecker.h"
#include "support/TestFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace qvrn {
namespace {

using namespace std::string_literals;
using test::phpArray;
using test::phpString;

// The replacement is 10 bytes longer than the search text (32 against 22), so each rewritten
// occurrence grows the output and serialized lengths around it must change.
const std::string kOld = "http://old.example.com";
const std::string kNew = "https://www.new-site.example.org";

// A dump with what makes cutting it hard: long INSERT lines, statements whose rows follow
// on lines of their own (some of them ending a statement, some leaving it open at a block
// edge), "(" lines outside any statement, literals holding raw line feeds (so one value
// runs over two lines), escapes, serialized values, CRLF line ends and empty lines.
std::string generatedDump(unsigned seed, std::size_t targetBytes) {
    // A fixed seed gives the same dump on every run, so a failing seed can be rerun as is; pick
    // returns a value in [0, n).
    std::mt19937 random(seed);
    auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    // The "s literal keeps the embedded NUL bytes; the const char* constructor would stop at the
    // first one and drop the rest of the value.
    const std::vector<std::string> values = {
        "plain",
        kOld + "/page",
        "it's \"quoted\" \\ " + kOld,
        "//old.example.com/a.png",
        "https://old.example.com/x",
        phpArray({{phpString("home"), phpString(kOld)}, {phpString("n"), phpString("caf\xC3\xA9 " + kOld)}}),
        phpString(kOld + "\nline two"),
        "tab\there\r\nand nul\x00 z\x1a b\x08\0"s,
        "",
    };
    // Quotes a value as a MySQL string literal, choosing between equal spellings at random (\' or
    // '' for a quote) so the rewriter meets both.
    auto literal = [&](const std::string& value) {
        std::string out = "'";
        for (char c : value) {
            switch (c) {
            case '\0': out += "\\0"; break;
            case '\n': out += pick(8) == 0 ? "\n" : "\\n"; break;  // now and then raw, splitting the line
            case '\r': out += "\\r"; break;
            case '\x1a': out += "\\Z"; break;
            case '\'': out += pick(2) == 0 ? "\\'" : "''"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default: out += c;
            }
        }
        return out + "'";
    };
    // Builds one row tuple with 1 to 4 random literals and, one time in 20, a trailing NULL; for
    // example row(5) may give (5,'plain').
    auto row = [&](int id) {
        std::string text = "(" + std::to_string(id);
        for (std::size_t i = 0, n = 1 + pick(4); i < n; ++i) text += "," + literal(values[pick(values.size())]);
        return text + (pick(20) == 0 ? ",NULL" : "") + ")";
    };

    std::string dump;
    int id = 0;
    // Stops at the first record that reaches targetBytes, so the dump is a little longer than
    // asked; one record in four ends in CRLF.
    while (dump.size() < targetBytes) {
        const std::string end = pick(4) == 0 ? "\r\n" : "\n";
        // The default branch takes both 7 and 8, so two-row wp_postmeta lines come twice as often
        // as each other kind.
        switch (pick(9)) {
        case 0: dump += "-- " + kOld + " '\t'" + end; break;
        case 1: dump += end; break;
        case 2: dump += "(1,'" + kOld + "') outside any statement" + end; break;
        case 3: {  // rows on lines of their own, the last one ending the statement or not
            dump += "INSERT INTO `wp_posts` VALUES" + end;
            // Every row but the last ends in a comma, so a block edge falling between these lines
            // cuts a statement that is still open.
            for (std::size_t i = 0, n = 1 + pick(40); i < n; ++i) dump += row(++id) + (i + 1 == n ? ";" : ",") + end;
            break;
        }
        case 4: {  // one long line of many rows
            dump += "INSERT INTO `wp_options` VALUES ";
            for (std::size_t i = 0, n = 1 + pick(600); i < n; ++i) dump += (i == 0 ? "" : ",") + row(++id);
            dump += ";" + end;
            break;
        }
        case 5: {
            const std::string first = row(++id);
            // The first row ends its line with a comma and the second row follows on the next
            // line, so one statement spans two lines.
            dump += "insert into t values " + first + "," + end + row(++id) + ";" + end;
            break;
        }
        case 6: dump += "INSERT IGNORE INTO t VALUES " + row(++id) + ";" + end; break;
        default: {
            const std::string first = row(++id);
            dump += "INSERT INTO `wp_postmeta` VALUES " + first + "," + row(++id) + ";" + end;
        }
        }
    }
    return dump;
}

// Read in binary mode so CRLF and NUL bytes come back exactly as written.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The reference result: one write of the whole dump, then finish to flush whatever is still held.
std::string singleThreaded(const std::string& dump) {
    std::string out;
    DumpRewriteStream stream(kOld, kNew, [&out](std::string_view bytes) { out.append(bytes); });
    stream.write(dump);
    stream.finish();
    return out;
}

// Feeds the dump in chunks of piece bytes (the last one shorter, as substr clamps it); piece must
// be nonzero or the loop never advances.
std::string parallel(const std::string& dump, ParallelDumpRewriteStream::Options options, std::size_t piece) {
    std::string out;
    ParallelDumpRewriteStream stream(
        kOld, kNew, [&out](std::string_view bytes) { out.append(bytes); }, options);
    for (std::size_t at = 0; at < dump.size(); at += piece) stream.write(std::string_view(dump).substr(at, piece));
    stream.finish();
    return out;
}

TEST(ParallelDumpRewriteTest, GivesTheBytesOfTheSingleThreadedRewrite) {
    struct Setting {
        unsigned threads;
        std::size_t blockBytes;
        std::size_t piece;
    };
    // Fields are worker threads, bytes per block and bytes per write call; blocks of 1 byte make
    // every line close its block.
    const std::vector<Setting> settings = {
        {4, 1, 4096},  // every line a block of its own
        {4, 97, 13},  // blocks of a few lines, written in odd pieces
        {3, 4096, 65536},  // long lines span several blocks' worth
        {8, 65536, 1 << 20}, {1, 4096, 1000},  // no worker threads
    };
    for (unsigned seed : {1u, 2u, 3u}) {
        // Three dumps of at least 3 MiB (3u << 20 bytes), each run through every setting.
        std::string dump = generatedDump(seed, 3u << 20);
        // Each ending the final line feed rule knows.
        if (seed == 2) dump += "-- tail without line feed";
        if (seed == 3) dump += "\n\n";
        const std::string expected = singleThreaded(dump);
        // Makes sure the dump holds something to rewrite, so the equality below cannot pass by
        // copying the input through.
        ASSERT_NE(expected, dump);
        for (const Setting& s : settings) {
            // Compared with == inside EXPECT_TRUE so a failure prints the short message rather
            // than both multi-megabyte strings.
            EXPECT_TRUE(parallel(dump, {s.threads, s.blockBytes}, s.piece) == expected)
                << "seed " << seed << ", " << s.threads << " threads, blocks of " << s.blockBytes;
        }
    }
}

// Routine text as dump tools write it, with the session's mode saved in variables and set
// back from them: each routine under a mode of its own (with or without backslash escapes,
// one that sets a body's SET sql_mode aside), rows between them whose literals read
// differently in the two modes, and variables saved under one mode and read back much later
// under another, so that a block's guess of what they hold is now right and now stale.
std::string routineDump(unsigned seed, std::size_t targetBytes) {
    // Seeded like generatedDump; each pick chooses rows, a save or restore of @kept, a bare mode
    // change, or a whole routine block.
    std::mt19937 random(seed);
    auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const std::vector<std::string> modes = {"''", "'NO_BACKSLASH_ESCAPES'", "'ANSI_QUOTES,NO_BACKSLASH_ESCAPES'",
                                            "'STRICT_TRANS_TABLES'"};
    // Both modes read these as one literal each, to different values.
    const std::vector<std::string> rows = {
        "(1,'C:\\\\dir\\\\','" + kOld + "/a')",
        "(2,'a:1:{i:0;s:24:\"" + kOld + "/\\\\\";}')",
        "(3,'" + kOld + "/b\\\\')",
    };
    // The dump opens by saving the mode in @OLD_SQL_MODE and closes at return by setting it back,
    // as dump tools do.
    std::string dump =
        "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\nSET @kept = @@sql_mode;\n";
    int id = 0;
    while (dump.size() < targetBytes) {
        switch (pick(4)) {
        case 0:
            dump += "INSERT INTO t VALUES " + rows[pick(rows.size())] + "," + rows[pick(rows.size())] + ";\n";
            break;
        case 1: dump += pick(2) == 0 ? "SET @kept = @@sql_mode;\n" : "/*!50003 SET sql_mode = @kept */ ;\n"; break;
        case 2: dump += "SET sql_mode = " + modes[pick(modes.size())] + ";\n"; break;
        default: {
            const std::string name = "`p" + std::to_string(++id) + "`";
            // A routine block saves the mode in @saved_sql_mode, sets one at random, declares a
            // body under DELIMITER ;; that sets its own mode inside, then restores the saved mode.
            dump += "/*!50003 DROP PROCEDURE IF EXISTS " + name +
                    " */;\n/*!50003 SET @saved_cs_client      = @@character_set_client */ ;\n"
                    "/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;\n/*!50003 SET sql_mode              = " +
                    modes[pick(modes.size())] + " */ ;\nDELIMITER ;;\nCREATE DEFINER=`u`@`%` PROCEDURE " + name +
                    "()\nBEGIN\n  SET sql_mode = 'NO_BACKSLASH_ESCAPES';\n  IF 1 THEN\n    SELECT 'it''s';\n  END IF;\n"
                    "  INSERT INTO t VALUES (1,'" +
                    kOld +
                    "');\nEND ;;\nDELIMITER ;\n"
                    "/*!50003 SET sql_mode              = @saved_sql_mode */ ;\n"
                    "/*!50003 SET character_set_client  = @saved_cs_client */ ;\n";
        }
        }
    }
    return dump + "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n";
}

TEST(ParallelDumpRewriteTest, RoutineTextWithSavedModesGivesTheBytesOfTheSingleThreadedRewrite) {
    for (unsigned seed : {1u, 2u}) {
        const std::string dump = routineDump(seed, 400000);
        const std::string expected = singleThreaded(dump);
        ASSERT_NE(expected, dump);
        // Block sizes from one byte to 64 KiB move the block edges onto and off the mode changes
        // and routine bodies.
        for (const std::size_t blockBytes : {1u, 300u, 4096u, 65536u}) {
            EXPECT_TRUE(parallel(dump, {4, blockBytes}, 8192) == expected)
                << "seed " << seed << ", blocks of " << blockBytes;
        }
    }
}

// Lines longer than longLineBytes leave their blocks and are rewritten alone: at the start,
// between rows whose statement they leave open, at the end with and without a line feed.
TEST(ParallelDumpRewriteTest, LongLinesRewrittenAloneGiveTheSameBytes) {
    // Over 3000 bytes and ending in a comma, so the line leaves its statement open for the row
    // line after it.
    const std::string longRows = "INSERT INTO `wp_posts` VALUES (1,'" + std::string(3000, 'a') + kOld + "'),";
    const std::string body = generatedDump(11, 40000);
    const std::vector<std::string> dumps = {
        longRows + "\n(2,'" + kOld + "');\n" + body,
        body + longRows + "\n(2,'" + kOld + "'),\n" + longRows + "\n(3,'x');\n" + body,
        body + "-- " + std::string(5000, '-') + kOld,
        body + longRows + "\n",
        body + longRows + "\n\n",
        body + longRows + "\n" + longRows + "\n" + longRows,
    };
    struct Setting {
        unsigned threads;
        std::size_t blockBytes;
        std::size_t longLineBytes;
        std::size_t piece;
    };
    // Fields are threads, block bytes, the length from which a line counts as long, and write
    // piece size; a threshold of 1 makes every nonempty line long.
    const std::vector<Setting> settings = {
        {4, 1, 1, 4096}, {4, 64, 100, 7}, {3, 4096, 1000, 100000}, {1, 64, 100, 333}, {4, 100000, 100, 1000},
    };
    test::TestFolder folder("parallel-long");
    for (const std::string& dump : dumps) {
        const std::string expected = singleThreaded(dump);
        for (const Setting& s : settings) {
            const ParallelDumpRewriteStream::Options options{s.threads, s.blockBytes,
                                                             DumpRewriteStream::kMaxStatementBytes, s.longLineBytes};
            EXPECT_TRUE(parallel(dump, options, s.piece) == expected)
                << s.threads << " threads, blocks of " << s.blockBytes << ", long from " << s.longLineBytes;
            // Read from a file and written into one: a long line's output goes out from the
            // reading thread while the writer thread waits.
            const std::filesystem::path in = folder / "in.sql";
            const std::filesystem::path out = folder / "out.sql";
            // The temporary stream is closed at the end of the statement, so the file is complete
            // before it is opened below.
            std::ofstream(in, std::ios::binary | std::ios::trunc) << dump;
            const int input = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
            const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(input, 0);
            ASSERT_GE(output, 0);
            {
                // The inner scope destroys the stream before the descriptors are closed.
                ParallelDumpRewriteStream stream(kOld, kNew, ParallelDumpRewriteStream::OutputFile{output, "out"},
                                                 options);
                stream.readFrom(input, "in");
                stream.finish();
            }
            ::close(input);
            ::close(output);
            // Reading the file back checks the bytes written through the descriptor, not only the
            // sink path above.
            EXPECT_TRUE(readFile(out) == expected) << "from a file, " << s.threads << " threads";
        }
    }
}

TEST(ParallelDumpRewriteTest, LongLinesAreHeldOneAtATime) {
    // Each of the 12 lines is over 4 MiB, far past the 256 KiB long-line threshold set below.
    const std::size_t lineBytes = 4u << 20;
    std::string dump;
    for (int i = 0; i < 12; ++i) {
        dump += "INSERT INTO `wp_options` VALUES (" + std::to_string(i) + ",'" + kOld + "/" +
                std::string(lineBytes, 'x') + "');\n";
    }
    test::TestFolder folder("parallel-memory");
    const std::filesystem::path in = folder / "in.sql";
    std::ofstream(in, std::ios::binary) << dump;
    // Each line holds one kOld, which grows by 10 bytes, so the output is the dump plus 120 bytes.
    const std::size_t expectedSize = dump.size() + 12 * (kNew.size() - kOld.size());
    // Releases the dump's own memory before the measured run, so only what the stream holds is
    // counted.
    dump.clear();
    dump.shrink_to_fit();

    const int input = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    std::size_t size = 0;
    std::size_t added = 0;
    {
        const test::PeakHeap peak;
        // The sink only adds up sizes, so no output is kept and the heap growth is the stream's
        // own.
        ParallelDumpRewriteStream stream(kOld, kNew, [&size](std::string_view bytes) { size += bytes.size(); },
                                         {4, 64u << 10, DumpRewriteStream::kMaxStatementBytes, 256u << 10});
        stream.readFrom(input, "in");
        stream.finish();
        added = peak.added();
    }
    ::close(input);
    EXPECT_EQ(size, expectedSize);
    // The line gathered (a string that grows by doubling), its rewrite's pieces, the blocks.
    EXPECT_LT(added, 4 * lineBytes) << added;
}

TEST(ParallelDumpRewriteTest, TheStatementCapIsExact) {
    const std::size_t cap = 3000;
    const std::string head = "INSERT INTO t VALUES ('" + kOld;
    // Builds a line of exactly length bytes: head, then x bytes, then the 3 closing bytes "');";
    // line(3000) is 3000 bytes long.
    const auto line = [&](std::size_t length) { return head + std::string(length - head.size() - 3, 'x') + "');"; };
    struct Setting {
        std::size_t blockBytes;
        std::size_t longLineBytes;
        std::size_t piece;
    };
    const std::vector<Setting> settings = {
        {1, 1, 1}, {64, 100, 7}, {64, 1u << 20, 1000}, {4096, 100, 100000}, {1u << 20, 1u << 20, 100000}};
    const std::string before = "SELECT 1;\n";
    for (const Setting& s : settings) {
        const ParallelDumpRewriteStream::Options options{4, s.blockBytes, cap, s.longLineBytes};
        // A statement of exactly cap bytes, with and without a following line, must pass just as
        // it does in a DumpRewriteStream given the same cap.
        for (const std::string& dump : {before + line(cap) + "\n" + before, before + line(cap)}) {
            std::string expected;
            DumpRewriteStream single(
                kOld, kNew, [&expected](std::string_view b) { expected.append(b); }, cap);
            single.write(dump);
            single.finish();
            EXPECT_TRUE(parallel(dump, options, s.piece) == expected) << "blocks of " << s.blockBytes;
        }
        // One byte over the cap must throw DumpStatementTooLong in every setting, whether the line
        // sits in a block or is rewritten alone.
        for (const std::string& dump : {before + line(cap + 1) + "\n" + before, before + line(cap + 1)}) {
            EXPECT_THROW(parallel(dump, options, s.piece), DumpStatementTooLong) << "blocks of " << s.blockBytes;
        }
    }
}

TEST(ParallelDumpRewriteTest, WorkersWritingIntoAFileGiveTheSameBytes) {
    test::TestFolder folder("parallel-rewrite");
    std::string dump = generatedDump(6, 2u << 20) + "-- no final line feed";
    const std::string expected = singleThreaded(dump);
    for (std::size_t blockBytes : {1u, 4096u}) {
        const std::filesystem::path path = folder / "out.sql";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Bytes already at the start of the file show the stream writes from the descriptor's
        // current offset rather than from offset 0.
        ASSERT_EQ(::write(fd, "head\n", 5), 5);  // the output starts at the descriptor's offset
        {
            ParallelDumpRewriteStream stream(kOld, kNew, ParallelDumpRewriteStream::OutputFile{fd, path.string()},
                                             {4, blockBytes});
            for (std::size_t at = 0; at < dump.size(); at += 100000)
                stream.write(std::string_view(dump).substr(at, 100000));
            stream.finish();
        }
        // The tail written after finish lands right after the rewrite, showing the offset was left
        // at the output's end.
        ASSERT_EQ(::write(fd, "tail", 4), 4);  // and leaves the offset at its end
        ::close(fd);
        EXPECT_TRUE(readFile(path) == "head\n" + expected + "tail") << "blocks of " << blockBytes;
    }
}

TEST(ParallelDumpRewriteTest, ReadingStraightIntoTheBlocksGivesTheSameBytes) {
    test::TestFolder folder("parallel-read");
    // Lines far longer than a read once a block is full, and far shorter.
    std::string dump = generatedDump(8, 1u << 20) + "INSERT INTO t VALUES ('" + std::string(300000, 'x') + kOld +
                       "');\n" + generatedDump(9, 200000) + "-- no final line feed";
    const std::string expected = singleThreaded(dump);
    const std::filesystem::path path = folder / "in.sql";
    std::ofstream(path, std::ios::binary) << dump;
    for (const unsigned threads : {1u, 4u}) {
        for (const std::size_t blockBytes : {1u, 4096u, 100000u, 1u << 20}) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            std::string out;
            ParallelDumpRewriteStream stream(kOld, kNew, [&out](std::string_view bytes) { out.append(bytes); },
                                             {threads, blockBytes});
            stream.readFrom(fd, "in.sql");
            stream.finish();
            ::close(fd);
            EXPECT_TRUE(out == expected) << threads << " threads, blocks of " << blockBytes;
        }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string out;
    // With the same text on both sides nothing is rewritten, and the file's bytes must come
    // through unchanged.
    ParallelDumpRewriteStream idle(kOld, kOld, [&out](std::string_view bytes) { out.append(bytes); });
    idle.readFrom(fd, "in.sql");
    idle.finish();
    ::close(fd);
    EXPECT_TRUE(out == dump);
    ParallelDumpRewriteStream unreadable(kOld, kNew, [](std::string_view) {});
    // Reading from descriptor -1 fails, and the failure surfaces as std::system_error.
    EXPECT_THROW(unreadable.readFrom(-1, "in.sql"), std::system_error);
}

TEST(ParallelDumpRewriteTest, AFileThatRefusesTheOutputEndsTheRewriteWithItsError) {
    const std::string dump = generatedDump(7, 1u << 20);
    // Writes to /dev/full fail with ENOSPC, standing in for a disk that runs out of space partway
    // through.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        ParallelDumpRewriteStream stream(kOld, kNew, ParallelDumpRewriteStream::OutputFile{fd, "the output"},
                                         {4, 1000});
        try {
            for (std::size_t at = 0; at < dump.size(); at += 4096)
                stream.write(std::string_view(dump).substr(at, 4096));
            stream.finish();
            ADD_FAILURE() << "a full disk went unnoticed";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), ENOSPC);
            // The error text carries the name given with the OutputFile, so the failing file can
            // be identified.
            EXPECT_NE(std::string(error.what()).find("the output"), std::string::npos) << error.what();
        }
        // Once the output has failed, the stream refuses further writes with std::logic_error.
        EXPECT_THROW(stream.write("x"), std::logic_error);
    }  // the destructor ends the workers and the writer; a hang here fails the test by its time-out
    ::close(fd);
}

TEST(ParallelDumpRewriteTest, EndingsAndTinyDumpsAsTheSingleThreadedRewrite) {
    const std::vector<std::string> dumps = {
        "",
        "\n",
        "\n\n",
        "x",
        "x\n",
        "x\n\n",
        "\r\n",
        "INSERT INTO t VALUES\n",
        "INSERT INTO t VALUES\n('" + kOld + "'),\n('" + kOld + "');\n('" + kOld + "')\n",
        "INSERT INTO t VALUES ('" + kOld + "');\n\n\n",
        "INSERT INTO t VALUES ('" + kOld + "'",
    };
    for (const std::string& dump : dumps) {
        for (std::size_t block : {1u, 2u, 5u, 1000u}) {
            // One-byte pieces and blocks of 1, 2, 5 and 1000 bytes put edges inside and around
            // each of these tiny endings; EXPECT_EQ is used as the strings are short.
            EXPECT_EQ(parallel(dump, {2, block}, 1), singleThreaded(dump))
                << "dump \"" << dump << "\", blocks of " << block;
        }
    }
}

TEST(ParallelDumpRewriteTest, DeepValuesAreCountedOnceEvenInABlockRewrittenAgain) {
    std::string deep = phpString(kOld);
    // 600 levels of a:1:{i:0;...} around one serialized string, to go past the depth the rewriter
    // follows.
    for (int i = 0; i < 600; ++i) deep = "a:1:{i:0;" + deep + "}";
    std::string escaped;
    // The double quotes of the serialized text are backslash-escaped so the value reads back as
    // written inside a SQL literal.
    for (char c : deep) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    // Rows whose block starts from a wrong guess of the statement state and is rewritten
    // again: a row line without its comma (the statement looks ended), and a comment line
    // ending in a comma before a "(" line outside any statement (it looks open).
    const std::vector<std::string> dumps = {
        "INSERT INTO t VALUES\n(1,'" + escaped + "')\n(2,'" + escaped + "'),\n(3,'" + kOld + "');\n",
        "INSERT INTO t VALUES\n(1,'" + escaped + "');\n-- note,\n(2,'" + escaped + "'),\n(3,'" + kOld + "');\n",
    };
    for (const std::string& dump : dumps) {
        DumpRewriteStream single(kOld, kNew, [](std::string_view) {});
        single.write(dump);
        single.finish();
        std::string out;
        ParallelDumpRewriteStream stream(kOld, kNew, [&out](std::string_view bytes) { out.append(bytes); }, {4, 1});
        stream.write(dump);
        stream.finish();
        // At least one value must be counted as too deep, so the equality below cannot pass as 0
        // equal to 0.
        EXPECT_GE(single.valuesTooDeep(), 1u);
        EXPECT_EQ(stream.valuesTooDeep(), single.valuesTooDeep());
        EXPECT_TRUE(out == singleThreaded(dump));
    }
}

TEST(ParallelDumpRewriteTest, NothingToRewritePassesTheBytesUnchanged) {
    const std::string dump = generatedDump(4, 200000) + "\n\n";
    std::string out;
    // With kOld replaced by itself and blocks of 100 bytes, every block is passed on unchanged.
    ParallelDumpRewriteStream stream(kOld, kOld, [&out](std::string_view bytes) { out.append(bytes); }, {4, 100});
    stream.write(dump);
    stream.finish();
    EXPECT_TRUE(out == dump);
}

TEST(ParallelDumpRewriteTest, AFailingSinkEndsTheRewriteAndItsWorkers) {
    const std::string dump = generatedDump(5, 1u << 20);
    int calls = 0;
    // The sink takes two pieces, then throws on the third call.
    auto failing = [&calls](std::string_view) {
        if (++calls == 3) throw std::runtime_error("disk full");
    };
    {
        ParallelDumpRewriteStream stream(kOld, kNew, failing, {4, 1000});
        EXPECT_THROW(
            {
                stream.write(dump);
                stream.finish();
            },
            std::runtime_error);
        // After the sink has thrown, further writes are refused with std::logic_error.
        EXPECT_THROW(stream.write("x"), std::logic_error);
    }  // the destructor joins the workers; a hang here fails the test by its time-out
    // Exactly three calls show that after the failure no worker, finish or destructor handed the
    // sink more output.
    EXPECT_EQ(calls, 3);
}

}  // namespace
TEST(ParallelDumpRewriteTest, ALineLongerThanTheCapIsRefusedAsByTheSingleThreadedRewrite) {
    std::string out;
    // The line is about 5000 bytes, five times the cap of 1000 set below.
    const std::string longLine = "INSERT INTO t VALUES ('" + std::string(5000, 'x') + "');\n";
    // Written in 100-byte pieces the cap is crossed across many writes; written whole it is
    // crossed in one.
    for (const std::size_t pieceSize : {std::size_t{100}, longLine.size()}) {
        ParallelDumpRewriteStream stream(kOld, kNew, [&out](std::string_view bytes) { out.append(bytes); },
                                         {2, 64, 1000});
        stream.write("SELECT 1;\n");
        EXPECT_THROW(
            {
                for (std::size_t at = 0; at < longLine.size(); at += pieceSize) {
                    stream.write(std::string_view(longLine).substr(at, pieceSize));
                }
                stream.finish();
            },
            DumpStatementTooLong);
    }
    // Lines under the cap go through.
    ParallelDumpRewriteStream fine(kOld, kNew, [&out](std::string_view bytes) { out.append(bytes); }, {2, 64, 10000});
    fine.write(longLine);
    fine.finish();
}

}  // namespace qvrn
