#include "sqldump/ScratchImportScan.h"

#include "platform/AtomicFile.h"
#include "support/RoutineDumps.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

namespace qvrn {
namespace {

// A dump as the pipeline feeds it, in the pieces the rewrite hands on, reads as the whole
// file does: the filter's and the scanner's states carry across every cut.
TEST(ScratchImportScan, PiecesOfAnySizeReadAsTheWholeFile) {
    const std::string dumps[] = {
        "/*!40000 USE `site` */;\nCREATE /*!50017 DEFINER=`root`@`localhost`*/ TRIGGER t BEFORE INSERT ON a FOR EACH "
        "ROW SET NEW.v = 1;\nINSERT INTO `site`.a VALUES ('\\! no');\nUSE other;\n",
        "INSERT INTO a VALUES ('x\n\\! inside');\n\\! ls\nINSERT INTO `other`.a VALUES (1);\n",
        "CREATE DEFINER=`u`@`%` VIEW v AS SELECT 1;\nDELIMITER //\nSELECT 1//\nsystem ls//\n",
    };
    const test::TestFolder folder;
    for (const std::string& dump : dumps) {
        SCOPED_TRACE(dump);
        writeFileAtomically(folder.path() / "dump.sql", dump);
        const ScannedDump whole = ScratchImportScan::scanFile(folder.path() / "dump.sql", "site");
        EXPECT_EQ(whole.size(), dump.size());
        EXPECT_EQ(whole.ownDatabase(), "site");
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
            ScratchImportScan scan("site");
            for (std::size_t at = 0; at < dump.size(); at += piece) {
                scan.feed(std::string_view(dump).substr(at, piece));
                scan.feed({});
            }
            const ScannedDump pieces = scan.finish();
            EXPECT_EQ(pieces.size(), whole.size());
            EXPECT_EQ(pieces.droppedDefiners(), whole.droppedDefiners());
            const auto same = [](const auto& a, const auto& b) {
                return a.has_value() == b.has_value() && (!a || (a->line == b->line && a->command == b->command));
            };
            EXPECT_TRUE(same(pieces.findings().clientCommand, whole.findings().clientCommand)) << piece;
            EXPECT_TRUE(same(pieces.findings().otherDatabase, whole.findings().otherDatabase)) << piece;
        }
    }
}

// A value that reads as a statement naming another database only without backslash escapes:
// the scan finds it only where the dump's own statements turn them off, never where a
// routine's body does.
TEST(ScratchImportScan, ASetInARoutinesBodyLeavesTheModeAsItWas) {
    const std::string value = "INSERT INTO t VALUES ('it\\'s; USE other; SELECT \\'');\n";
    for (const test::RoutineDump& routine : test::routineDumps()) {
        SCOPED_TRACE(routine.name);
        for (const bool topLevelSet : {false, true}) {
            ScratchImportScan scan("site");
            scan.feed(routine.dump);
            if (topLevelSet) scan.feed("SET sql_mode='NO_BACKSLASH_ESCAPES';\n");
            scan.feed(value);
            const ScannedDump scanned = scan.finish();
            EXPECT_FALSE(scanned.findings().clientCommand.has_value());
            EXPECT_EQ(scanned.findings().otherDatabase.has_value(), topLevelSet) << topLevelSet;
        }
    }
}

}  // namespace
}  // namespace qvrn
