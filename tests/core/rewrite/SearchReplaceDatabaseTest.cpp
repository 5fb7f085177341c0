// A round trip through the real database server: values that are hard to escape and to
// rewrite are stored, dumped by the server's own dump tool, rewritten, imported into a
// second database and read back.

#include "rewrite/SearchReplace.h"

#include "PhpSerializedChecker.h"
#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "platform/Process.h"
#include "support/TestEnvironment.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qvrn {
namespace {

using namespace std::string_literals;
using test::phpArray;
using test::phpObject;
using test::phpString;

// Each stored value is searched for this address, and every SearchReplace call replaces it with
// kNew.
const std::string kOld = "http://localhost:8080";
const std::string kNew = "https://example.com";

// The values stress SQL quoting and backslashes, and control bytes including NUL and control-Z.
// Others hold look-alike addresses with another scheme or none, JSON-escaped slashes, SQL
// statements and multibyte text. There are also PHP strings, arrays and an object with a
// private-property key, a serialized value whose declared length is wrong, a long text and an
// empty one.
std::vector<std::string> trickyValues() {
    // The alt text holds a quote, double quotes, a backslash, ; and }, none of which may end the
    // value early.
    const std::string nested = phpArray(
        {{phpString("src"), phpString(kOld + "/a.jpg")}, {phpString("alt"), phpString("it's \"quoted\" \\ ;}")}});
    std::string longText;
    // 3000 paragraphs of about 66 bytes each, each with one address, give a value of roughly 200
    // KB.
    for (int i = 0; i < 3000; ++i)
        longText += "Paragraph " + std::to_string(i) + " with <a href=\"" + kOld + "/p\">a link</a>.\n";
    return {
        kOld,
        "quotes ' \" and backslashes \\ \\\\ around " + kOld + "/x",
        "control bytes \0 \x1a \x08 \t \r \n in "s + kOld,
        "doubled '' quote and //localhost:8080/relative and https://localhost:8080/secure",
        "{\"url\":\"http:\\/\\/localhost:8080\\/json\"}",
        "INSERT INTO `x` VALUES ('" + kOld + "');\nINSERT INTO y VALUES ('');",
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80 " + kOld + "/\xc3\xa4",
        phpString(kOld),
        phpString("a \x1a control-Z and a ' quote: " + kOld),
        phpArray({{phpString("widget"), phpString(nested)}, {phpString(kOld), "b:1;"}, {"i:7;", "d:0.5;"}}),
        phpObject("WP_Post", {{phpString("\0WP_Post\0guid"s), phpString(kOld + "/?p=1")}, {phpString("n"), "N;"}}),
        R"(a:1:{s:3:"bad";s:99:"http://localhost:8080";})",
        longText,
        "",
        "no address at all",
    };
}

std::string hexOf(const std::string& bytes) {
    // Upper-cased so it compares equal to the server's HEX() output.
    std::string hex = hexString(bytes.data(), bytes.size());
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

std::string socketArgument() { return "--socket=" + test::TestEnvironment::mysqlSocket(); }

// The child gets no input unless input is given.
ProcessResult runClient(const std::string& program, std::vector<std::string> arguments,
                        StdinSource input = StdinNull{}) {
    ProcessSpec spec;
    spec.executable = program;
    spec.arguments = std::move(arguments);
    spec.input = std::move(input);
    return runProcess(spec);
}

TEST(SearchReplaceDatabaseTest, DumpRewriteAndImportKeepEveryValue) {
    test::TestEnvironment env;
    test::TestFolder folder("search-replace-db");
    const std::string source = env.startProject("qvrn-sr-source", {"mysql"});
    const std::string target = env.startProject("qvrn-sr-target", {"mysql"});
    const std::vector<std::string> values = trickyValues();

    // Each value is stored twice from the same hex literal, in a utf8mb4 text column and a binary
    // column. The bytes therefore need no escaping on the way in; CONVERT ... USING utf8mb4 reads
    // them as text.
    std::string setup =
        "CREATE TABLE wp_options (id INT PRIMARY KEY, t LONGTEXT CHARACTER SET utf8mb4, b LONGBLOB);\n"
        "INSERT INTO wp_options VALUES ";
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string hex = "X'" + hexOf(values[i]) + "'";
        // Each row's id is its index into values, which the read-back uses to find the expected
        // value.
        setup += (i ? "," : "") + "("s + std::to_string(i) + ",CONVERT(" + hex + " USING utf8mb4)," + hex + ")";
    }
    // Bytes that are not UTF-8 can only live in the binary column.
    setup += ",(100,'x',X'" + hexOf("\xff\xfe " + kOld + " \x80") + "');\n";
    env.mysql(source, setup);

    const ProcessResult dump =
        runClient("/usr/bin/mariadb-dump",
                  {"--no-defaults", socketArgument(), "--default-character-set=utf8mb4", "--skip-dump-date", source});
    ASSERT_EQ(dump.exitCode, 0) << dump.stderrBytes;
    // Control-Z in a value must appear as \Z in the dump, so the rewriter meets that escape.
    ASSERT_NE(dump.stdoutBytes.find("\\Z"), std::string::npos) << "the dump should escape control-Z";
    const auto dumpFile = folder.write("dump.sql", dump.stdoutBytes);
    // The file path writes moved.sql, which the import then sends to the client as its input.
    SearchReplace::replaceURLInDumpFile(dumpFile, folder / "moved.sql", kOld, kNew);

    const ProcessResult import =
        runClient("/usr/bin/mariadb", {"--no-defaults", socketArgument(), "--default-character-set=utf8mb4", target},
                  StdinFile{folder / "moved.sql"});
    ASSERT_EQ(import.exitCode, 0) << import.stderrBytes;

    // The client prints one row per line, with tab-separated fields: the id, then the two hex
    // columns.
    std::istringstream rows(env.mysql(target, "SELECT id, HEX(t), HEX(b) FROM wp_options ORDER BY id"));
    std::string line;
    std::size_t count = 0;
    while (std::getline(rows, line)) {
        std::istringstream fields(line);
        std::size_t id = 0;
        std::string textHex, blobHex;
        fields >> id;
        // Skips the tab after the id.
        fields.ignore(1);
        std::getline(fields, textHex, '\t');
        std::getline(fields, blobHex);
        ++count;
        // Row 100 has only its binary column checked, against the same bytes with the address
        // replaced.
        if (id == 100) {
            EXPECT_EQ(blobHex, hexOf("\xff\xfe " + kNew + " \x80")) << "binary value that is not UTF-8";
            continue;
        }
        ASSERT_LT(id, values.size());
        // The expected bytes come from rewriting the original value directly. The dump rewrite
        // must therefore agree with the value rewrite byte for byte, in both columns.
        const std::string expected = hexOf(SearchReplace::replaceURLInValue(values[id], kOld, kNew));
        // Compared as a condition: some values are long enough to drown the report.
        EXPECT_TRUE(textHex == expected) << "text value " << id << " begins " << textHex.substr(0, 160);
        EXPECT_TRUE(blobHex == expected) << "binary value " << id << " begins " << blobHex.substr(0, 160);
    }
    // One row per value plus row 100, so a lost or doubled row fails.
    EXPECT_EQ(count, values.size() + 1);
}

// A dump as tools other than the server's dump tool write it, with line breaks raw inside
// values (PHP's addslashes escapes only quotes and backslashes), read by the server itself:
// rewritten on one thread and on every core, in blocks small enough to cut values, and
// imported, it gives the same rows with only the address replaced, and nothing of a value
// runs as a statement.
std::string addslashes(const std::string& value) {
    std::string escaped;
    for (char c : value) {
        if (c == '\'' || c == '"' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

std::vector<std::pair<std::size_t, std::string>> rowsOf(test::TestEnvironment& env, const std::string& database) {
    std::vector<std::pair<std::size_t, std::string>> rows;
    std::istringstream lines(env.mysql(database, "SELECT id, HEX(v) FROM t ORDER BY id"));
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t tab = line.find('\t');
        // The first tab separates the id from HEX(v).
        rows.emplace_back(std::stoul(line.substr(0, tab)), line.substr(tab + 1));
    }
    return rows;
}

std::string unhex(const std::string& hex) {
    std::string bytes;
    // Two hex digits per byte, read in base 16.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

TEST(SearchReplaceDatabaseTest, ValuesOverSeveralLinesStayValues) {
    test::TestEnvironment env;
    test::TestFolder folder("search-replace-lines");
    // The array's strings hold a newline and a carriage return, so their byte lengths cover text
    // that spans lines in the dump.
    const std::string serialized =
        phpArray({{"i:0;", phpString("line\n" + kOld + "/a.jpg")}, {"i:1;", phpString("x\n\ry")}});
    // The second value puts a DROP TABLE after a line break inside the quotes. If a rewrite ended
    // the value there, wp_users would lose its row, which the check on 7 catches.
    const std::vector<std::string> values = {
        "line one\nline two " + kOld + "/p",
        "a\n); DROP TABLE wp_users; -- ",
        // The client drops a carriage return just before a line end of the text it sends.
        "a\rb " + kOld + "\rc\r",
        serialized,
        "INSERT INTO t VALUES ('" + kOld + "');\nSET sql_mode='NO_BACKSLASH_ESCAPES';\n\\",
    };
    // wp_users with its single row 7 is what a value run as a statement would destroy.
    std::string dump =
        "CREATE TABLE wp_users (id INT);\nINSERT INTO wp_users VALUES (7);\n"
        "CREATE TABLE t (id INT PRIMARY KEY, v LONGTEXT CHARACTER SET utf8mb4);\nINSERT INTO `t` VALUES ";
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Rows after the first begin on a new line, so the INSERT itself spans lines as well as
        // its values.
        dump += (i ? ",\n(" : "(") + std::to_string(i) + ",'" + addslashes(values[i]) + "')";
    }
    // Row 10 has backslash-escaped line breaks around the address. Row 11 repeats the injection
    // text in a second statement, and row 12 is a bare address.
    dump += ",(10,'x\\\n" + kOld + "\\\n');\nINSERT INTO `t` VALUES (11,'a\n); DROP TABLE wp_users; -- '),(12,'" +
            kOld + "');\n";
    dump += "SET sql_mode='NO_BACKSLASH_ESCAPES';\nINSERT INTO t VALUES (20,'C:\\\n" + kOld + " it''s'),(21,'" +
            phpArray({{"i:0;", phpString("a\n" + kOld + "\\")}}) + "');\nSET sql_mode=DEFAULT;\n";

    const std::string source = env.startProject("qvrn-lines-source", {"mysql"});
    env.mysql(source, dump);
    const auto sourceRows = rowsOf(env, source);
    // One row per value, plus rows 10, 11, 12, 20 and 21.
    ASSERT_EQ(sourceRows.size(), values.size() + 5);
    // The server's own reading must return each value, so the inputs are confirmed before any
    // rewrite is judged.
    for (std::size_t i = 0; i < values.size(); ++i) ASSERT_EQ(unhex(sourceRows[i].second), values[i]) << i;

    const auto dumpFile = folder.write("dump.sql", dump);
    // The same dump is rewritten in memory with replaceURLInSQL and through the file path, and
    // both results must give the same rows.
    const std::vector<std::pair<std::string, std::string>> rewritten = {
        {"one thread", SearchReplace::replaceURLInSQL(dump, kOld, kNew)},
        {"every core",
         [&] {
             SearchReplace::replaceURLInDumpFile(dumpFile, folder / "moved.sql", kOld, kNew);
             return readFile(folder / "moved.sql");
         }()},
    };
    for (const auto& [way, moved] : rewritten) {
        SCOPED_TRACE(way);
        const std::string target =
            env.startProject("qvrn-lines-" + std::string(way == "one thread" ? "one" : "all"), {"mysql"});
        env.mysql(target, moved);
        // wp_users still holding only 7 shows that no text from inside a value ran as a statement.
        EXPECT_EQ(env.mysql(target, "SELECT id FROM wp_users"), "7\n");
        const auto targetRows = rowsOf(env, target);
        ASSERT_EQ(targetRows.size(), sourceRows.size());
        for (std::size_t i = 0; i < sourceRows.size(); ++i) {
            EXPECT_EQ(targetRows[i].first, sourceRows[i].first);
            // Each imported value must equal the server's reading of the source row with only the
            // address replaced.
            EXPECT_EQ(unhex(targetRows[i].second),
                      SearchReplace::replaceURLInValue(unhex(sourceRows[i].second), kOld, kNew))
                << "row " << sourceRows[i].first;
        }
    }
}

}  // namespace
}  // namespace qvrn
