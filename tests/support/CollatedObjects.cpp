/*
 * Builds the SQL scripts that set up MySQL/MariaDB objects for dump tests, reads those objects
 * back, and runs the external dump tool. collatedObjectsSql and ansiQuotedObjectsSql return
 * scripts with client `DELIMITER` lines, so they must go through a client that understands that
 * directive. showCreateAll produces text that tests compare, and the text stays stable across runs
 * because definers and trigger creation times are removed. dumpToolDump gives the reference dump
 * that a test can set beside its own.
 */
#include "support/CollatedObjects.h"

#include "platform/Process.h"
#include "support/TestEnvironment.h"

#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace qvrn::test {

// The first ALTER DATABASE switches the default to latin1 and the connection collation is set
// differently, so the routines, trigger and event below record those collations. The final ALTER
// restores utf8mb4_unicode_ci. The table and views are created before the switch, so they keep
// utf8mb4.
std::string collatedObjectsSql(const std::string& database) {
    // The name is wrapped in backticks only for the two ALTER DATABASE statements.
    const std::string own = "`" + database + "`";
    return "CREATE TABLE wp_t (id int PRIMARY KEY, v varchar(20)) DEFAULT CHARSET=utf8mb4;\n"
           "INSERT INTO wp_t VALUES (1, 'a'), (2, '\xC3\xA9');\n"
           "CREATE ALGORITHM=TEMPTABLE SQL SECURITY INVOKER VIEW wp_vt AS SELECT id, v FROM wp_t WHERE v <> "
           "'\xC3\xA9';\n"
           "CREATE ALGORITHM=MERGE VIEW wp_vm AS SELECT id FROM wp_t WHERE id > 0 WITH CASCADED CHECK OPTION;\n"
           "ALTER DATABASE " +
           own +
           " CHARACTER SET latin1 COLLATE latin1_german1_ci;\n"
           "SET collation_connection = latin1_swedish_ci;\n"
           "DELIMITER ;;\n"
           "CREATE PROCEDURE wp_p(IN a varchar(10), OUT b text CHARSET utf8mb4 COLLATE utf8mb4_bin) COMMENT 'x'\n"
           "BEGIN DECLARE z varchar(5) DEFAULT '\xC3\xBC'; SET b = CONCAT(a, z); END;;\n"
           "CREATE FUNCTION wp_f(a varchar(10)) RETURNS varchar(20) DETERMINISTIC RETURN CONCAT(a, 'x');;\n"
           "CREATE TRIGGER wp_t_mark BEFORE INSERT ON wp_t FOR EACH ROW BEGIN SET NEW.v = CONCAT(NEW.v, '+'); END;;\n"
           "CREATE EVENT wp_e ON SCHEDULE EVERY 1 DAY STARTS '2030-01-01 00:00:00' ON COMPLETION PRESERVE DISABLE "
           "COMMENT 'daily' DO DELETE FROM wp_t WHERE id > 100;;\n"
           "DELIMITER ;\n"
           "ALTER DATABASE " +
           own + " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;\n";
}

// The `'"'` literals put a double quote inside the bodies as well as around names. The closing
// `SET sql_mode = DEFAULT` keeps ANSI_QUOTES from leaking into later statements on the same
// session.
std::string ansiQuotedObjectsSql() {
    return "CREATE TABLE wp_q (id int PRIMARY KEY, v varchar(20));\n"
           "SET sql_mode = 'ANSI_QUOTES';\n"
           "DELIMITER ;;\n"
           "CREATE TRIGGER \"wp_q_mark\" BEFORE INSERT ON \"wp_q\" FOR EACH ROW SET NEW.\"v\" = CONCAT(NEW.\"v\", "
           "'\"');;\n"
           "CREATE PROCEDURE \"qh_ansi_p\"(IN \"a\" int) SELECT \"id\" FROM \"wp_q\" WHERE \"id\" = \"a\";;\n"
           "CREATE FUNCTION \"qh_ansi\"(\"a\" varchar(10)) RETURNS varchar(20) DETERMINISTIC RETURN CONCAT(\"a\", "
           "'\"');;\n"
           "DELIMITER ;\n"
           "SET sql_mode = DEFAULT;\n";
}

std::string showCreateAll(const TestEnvironment& env, const std::string& database) {
    // Each result line is a kind and a name separated by a tab, sorted by kind then name, so the
    // output order does not depend on creation order.
    const std::string objects = env.mysql(
        database,
        "SELECT IF(TABLE_TYPE = 'VIEW', 'VIEW', 'TABLE'), TABLE_NAME FROM information_schema.TABLES WHERE "
        "TABLE_SCHEMA = DATABASE() UNION ALL SELECT 'TRIGGER', TRIGGER_NAME FROM information_schema.TRIGGERS WHERE "
        "TRIGGER_SCHEMA = DATABASE() UNION ALL SELECT ROUTINE_TYPE, ROUTINE_NAME FROM information_schema.ROUTINES "
        "WHERE ROUTINE_SCHEMA = DATABASE() UNION ALL SELECT 'EVENT', EVENT_NAME FROM information_schema.EVENTS WHERE "
        "EVENT_SCHEMA = DATABASE() ORDER BY 1, 2");
    // This covers both quoting styles, so a definer written under ANSI_QUOTES is removed as well;
    // for example DEFINER=`root`@`localhost` becomes DEFINER=?.
    const std::regex definer("DEFINER=(`[^`]*`@`[^`]*`|\"[^\"]*\"@\"[^\"]*\")");
    std::istringstream lines(objects);
    std::string shown;
    for (std::string line; std::getline(lines, line);) {
        const std::string kind = line.substr(0, line.find('\t'));
        // The kind from information_schema doubles as the SHOW CREATE keyword: TABLE, VIEW,
        // TRIGGER, PROCEDURE, FUNCTION or EVENT.
        std::string answer = env.mysql(database, "SHOW CREATE " + kind + " `" + line.substr(line.find('\t') + 1) + "`");
        // A trigger's time of creation closes its answer.
        if (kind == "TRIGGER") answer = answer.substr(0, answer.rfind('\t')) + "\n";
        // The "== kind name" header keeps two objects' answers from running together in the
        // comparison.
        shown += "== " + line + "\n" + std::regex_replace(answer, definer, "DEFINER=?");
    }
    // This query runs with no default database, so it names the schema literally instead of using
    // DATABASE().
    return shown + "== collation " +
           env.mysql("", "SELECT DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" +
                             database + "'");
}

// Throws if no tool is found or if it exits non-zero, and includes its stderr in the message.
std::string dumpToolDump(const std::string& database) {
    ProcessSpec spec;
    // Every existing candidate overwrites the previous one, so the last existing path in the list
    // wins.
    for (const char* candidate : {"/usr/bin/mariadb-dump", "/usr/local/bin/mariadb-dump", "/usr/bin/mysqldump"}) {
        if (std::filesystem::exists(candidate)) spec.executable = candidate;
    }
    if (spec.executable.empty()) throw std::runtime_error("the MariaDB dump tool is not installed");
    // `--no-defaults` keeps option files on the machine from changing the output, and the socket
    // is the one the test server listens on.
    spec.arguments = {"--no-defaults",
                      "--socket=" + TestEnvironment::mysqlSocket(),
                      "--default-character-set=utf8mb4",
                      "--routines",
                      "--events",
                      "--triggers",
                      database};
    const ProcessResult result = runProcess(spec);
    if (result.exitCode != 0) throw std::runtime_error("the dump tool failed: " + result.stderrBytes);
    return result.stdoutBytes;
}

}  // namespace qvrn::test
