#pragma once

#include <string>

namespace qvrn::test {

// A dump whose values go in as written only where every reader follows the client's
// delimiter and the SQL mode as the server runs it: a mode set under a quoted delimiter, one
// that is the second statement of a batch, one in a versioned comment every server runs, and
// a trigger that sets a column named definer; a procedure by an account on an unquoted host
// whose body prepares and runs text, and an INSERT under SET STATEMENT, read under the
// session's mode whatever mode the statement names. `rows` is what
// "SELECT k, v, w FROM mode_rows ORDER BY k" then gives, the address `remote` moved to `local`.
struct ModeAndDelimiterDump {
    std::string dump;
    std::string rows;
};

inline ModeAndDelimiterDump modeAndDelimiterDump(const std::string& remote, const std::string& local,
                                                 const std::string& ownDatabase) {
    // Without backslash escapes one value; read with them, a statement for the site's database.
    const std::string useOwn = "; USE `" + ownDatabase + "`; SELECT ";
    const auto serialized = [](const std::string& address) {
        return "a:1:{i:0;s:" + std::to_string(address.size() + 3) + ":\"" + address + "/\\\\\";}";
    };
    ModeAndDelimiterDump made;
    made.dump =
        "CREATE TABLE mode_rows (k int, v text, w text);\n"
        "DELIMITER '$$'\nCREATE PROCEDURE mode_p() SELECT 1 $$\nSET sql_mode = 'NO_BACKSLASH_ESCAPES' $$\n"
        "DELIMITER ;\nINSERT INTO mode_rows VALUES (1, '" +
        serialized(remote) + "', '" + remote +
        "/p');\nSET sql_mode = DEFAULT;\n"
        "DELIMITER ;;\nSELECT 1; SET sql_mode = 'NO_BACKSLASH_ESCAPES';;\nDELIMITER ;\n"
        "INSERT INTO mode_rows VALUES (2, 'C:\\', '" +
        useOwn +
        "''');\nSET sql_mode = DEFAULT;\n"
        "/*!40101 SET sql_mode = 'NO_BACKSLASH_ESCAPES' */;\n/*!40101 SET sql_mode = DEFAULT */;\n"
        "INSERT INTO mode_rows VALUES (3, 'it\\'s" +
        useOwn +
        "\\'', 'x');\n"
        "CREATE TABLE definer_rows (definer text);\nDELIMITER ;;\n"
        "CREATE TRIGGER definer_t BEFORE INSERT ON definer_rows FOR EACH ROW SET NEW.definer = CURRENT_USER();;\n"
        "DELIMITER ;\nINSERT INTO definer_rows VALUES ('x');\n"
        "DELIMITER ;;\nCREATE DEFINER=root@127.0.0.1 PROCEDURE mode_run()\nBEGIN\n"
        "  PREPARE s FROM 'SET sql_mode = ''NO_BACKSLASH_ESCAPES''';\n  EXECUTE s;\nEND ;;\nDELIMITER ;\n"
        "SET STATEMENT sql_mode = 'NO_BACKSLASH_ESCAPES' FOR INSERT INTO mode_rows VALUES (4, '" +
        remote + "/s', 'it\\'s');\n";
    made.rows = "1\t" + serialized(local) + "\t" + local + "/p\n2\tC:\\\t" + useOwn + "'\n3\tit's" + useOwn +
                "'\tx\n4\t" + local + "/s\tit's\n";
    return made;
}

}  // namespace qvrn::test
