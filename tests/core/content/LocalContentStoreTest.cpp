/*
 * Checks the local content store against a test site database reached through Docker: how it finds
 * and caches the posts table prefix, lists types and items, exports a post with its fields and
 * terms, and imports a payload back. Each test builds a store from the fixture's site and Docker
 * handle and drives its public calls. It then reads the tables directly with SQL to judge the
 * result, without going through the store. Counts of SQL calls from the fixture show when the
 * store reuses its cached prefix and when it looks it up again. Several tests add triggers that
 * refuse inserts, to prove that a failing import leaves earlier rows and links as they were and
 * leaves no temporary files behind.
 */
#include "content/ContentStatements.h"
#include "content/LocalContentError.h"
#include "content/LocalContentStore.h"
#include "platform/TempFiles.h"
#include "site/DockerError.h"
#include "sync/SyncError.h"

#include "ContentSite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace qvrn;

namespace {

// Each test gets a new content site in local, plus helpers that read its tables straight through
// SQL, so results are judged without the store under test.
class LocalContentStoreTest : public ::testing::Test {
protected:
    // Every call gives a new store that knows no prefix yet, so a test can start from an empty
    // cache at any point.
    LocalContentStore store() { return LocalContentStore(local.site, *local.docker); }

    // "key=value" per custom field of the post, in insertion order.
    std::vector<std::string> metaOf(int postID) const {
        std::vector<std::string> rows;
        // The SQL output has one row per line, so splitting on newlines gives one entry per field;
        // COALESCE turns a NULL value into the text NULL, while an empty value shows as key= with
        // nothing after it.
        std::istringstream lines(
            local.sql("SELECT CONCAT(meta_key, '=', COALESCE(meta_value, 'NULL')) FROM wp_postmeta "
                      "WHERE post_id = " +
                      std::to_string(postID) + " ORDER BY meta_id"));
        // getline drops each newline and makes no entry for the final one; a post with no fields
        // gives an empty vector.
        for (std::string line; std::getline(lines, line);) rows.push_back(line);
        return rows;
    }

    // "taxonomy:slug" of every link of the post, sorted.
    std::string linksOf(int postID) const {
        // GROUP_CONCAT folds all links into one line such as category:uncategorized,post_tag:news
        // followed by a newline; ordering by taxonomy and then slug makes the text independent of
        // link insertion order.
        return local.sql(
            "SELECT GROUP_CONCAT(CONCAT(tt.taxonomy, ':', t.slug) ORDER BY tt.taxonomy, t.slug) FROM "
            "wp_term_relationships tr "
            "JOIN wp_term_taxonomy tt USING (term_taxonomy_id) JOIN wp_terms t USING (term_id) WHERE tr.object_id = " +
            std::to_string(postID));
    }

    // "slug=count" of every term-taxonomy row, sorted by slug.
    std::string counts() const {
        // Every term-taxonomy row is read, so a term whose count fell to zero still shows as
        // slug=0 rather than disappearing.
        return local.sql(
            "SELECT GROUP_CONCAT(CONCAT(t.slug, '=', tt.count) ORDER BY t.slug) FROM wp_term_taxonomy tt "
            "JOIN wp_terms t USING (term_id)");
    }

    static bool contentTempFilesLeft() {
        // Any entry in the private temp folder whose name starts with qvrn-content- counts as left
        // over; tests call this after imports, including failing ones.
        return std::any_of(std::filesystem::directory_iterator(privateTempFolder()), {}, [](const auto& entry) {
            return entry.path().filename().string().starts_with("qvrn-content-");
        });
    }

    // The test site: sql runs statements and returns tab- and newline-separated text, and sqlCalls
    // counts the SQL calls made so far, including the store's own, so tests can count round trips.
    test::ContentSite local;
};

// Runs action and returns the message of the SyncError it throws, after checking that its case is
// decodingFailed; other exception types propagate, and if nothing is thrown it records a failure
// and returns an empty string.
template <class F>
std::string decodingFailure(F&& action) {
    try {
        action();
    } catch (const SyncError& error) {
        EXPECT_EQ(error.errorCase(), SyncError::Case::decodingFailed);
        return error.what();
    }
    ADD_FAILURE() << "no SyncError";
    return {};
}

// Same pattern as decodingFailure, but for a LocalContentError of the given kind.
template <class F>
std::string localContentFailure(LocalContentError::Kind kind, F&& action) {
    try {
        action();
    } catch (const LocalContentError& error) {
        EXPECT_EQ(error.kind(), kind);
        return error.what();
    }
    ADD_FAILURE() << "no LocalContentError";
    return {};
}

}  // namespace

TEST_F(LocalContentStoreTest, FindsThePrefixOnceAndPrefersWp) {
    // Adds rival posts tables: a_ is shorter than wp_, and wp_2_ also ends in _posts, so getting
    // wp_ back shows that wp_ is preferred over the shortest match.
    local.sql("CREATE TABLE wp_2_posts (ID int); CREATE TABLE a_posts (ID int)");
    auto content = store();
    EXPECT_EQ(content.tablePrefix(), "wp_");
    // From here the prefix is cached: the repeated tablePrefix costs no call, and the listing
    // costs one.
    const auto calls = local.sqlCalls();
    EXPECT_EQ(content.tablePrefix(), "wp_");
    content.listTypes();
    EXPECT_EQ(local.sqlCalls(), calls + 1);  // the listing only
}

TEST_F(LocalContentStoreTest, ShortestPrefixWithoutWpAndNoneAtAll) {
    // With no posts table left, every lookup ends in postsTableMissing.
    local.sql("DROP TABLE wp_posts");
    auto content = store();
    const std::string missing = "Could not locate the posts table in the local database.";
    EXPECT_EQ(localContentFailure(LocalContentError::Kind::postsTableMissing, [&] { content.tablePrefix(); }), missing);
    // The listing throws before it lists anything, so its single call is the prefix lookup itself.
    const auto calls = local.sqlCalls();
    EXPECT_EQ(localContentFailure(LocalContentError::Kind::postsTableMissing, [&] { content.listTypes(); }), missing);
    EXPECT_EQ(local.sqlCalls(), calls + 1);  // a failed lookup is not remembered

    // When there is no wp_ table, the shortest matching prefix wins, blog_ over blog_old_; nothing
    // was cached by the failures, so this call finds it.
    local.sql("CREATE TABLE blog_old_posts (ID int); CREATE TABLE blog_posts (ID int)");
    EXPECT_EQ(content.tablePrefix(), "blog_");
}

TEST_F(LocalContentStoreTest, RefusesAPrefixThatIsNotAPlainName) {
    // The only posts table now has a hyphen in its prefix; the lookup does not accept that, so it
    // reports the table as missing instead of returning wp-x_.
    local.sql("RENAME TABLE wp_posts TO `wp-x_posts`");
    auto content = store();
    EXPECT_EQ(localContentFailure(LocalContentError::Kind::postsTableMissing, [&] { content.tablePrefix(); }),
              "Could not locate the posts table in the local database.");
}

TEST_F(LocalContentStoreTest, ListsTypesAndItemsWithTheirStatusRules) {
    auto content = store();
    // Types come back in slug order, each with its label and item count.
    EXPECT_EQ(content.listTypes(),
              (std::vector<ContentTypeInfo>{{"book", "Book", 1}, {"page", "Page", 1}, {"post", "Post", 2}}));

    const auto pages = content.listItems("page", 500);
    ASSERT_EQ(pages.size(), 2u);  // the inherit row is listed, newest first
    EXPECT_EQ(pages[0], (ContentItemSummary{5, "About", "about", "publish", "page", 1709276400}));  // 07:00 UTC
    EXPECT_EQ(pages[1].id, 9);
    EXPECT_EQ(pages[1].status, "inherit");

    const auto posts = content.listItems("post", 500);  // no trash, no auto-draft
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].id, 1);
    EXPECT_EQ(posts[1].id, 2);
    EXPECT_EQ(posts[1].modified_gmt, 0);  // a draft's zero date

    // A limit of zero or a negative limit still returns one item rather than an empty or failing
    // listing.
    EXPECT_EQ(content.listItems("post", 0).size(), 1u);
    EXPECT_EQ(content.listItems("post", -3).size(), 1u);
    // A type name containing a quote only matches no rows; the listing runs without an SQL error.
    EXPECT_TRUE(content.listItems("it's", 10).empty());
}

// The tables changed under a store that knows their prefix (a database replaced from
// outside): a listing looks the prefix up once more before it fails.
TEST_F(LocalContentStoreTest, AListingWhoseTablesChangedLooksThePrefixUpOnceMore) {
    auto content = store();
    ASSERT_EQ(content.listItems("page", 500).size(), 2u);  // the prefix is known from here on

    // The table is renamed behind the store's back, so the cached wp_ prefix now names a missing
    // table.
    local.sql("RENAME TABLE wp_posts TO blog_posts");
    auto calls = local.sqlCalls();
    EXPECT_EQ(content.listItems("page", 500).size(), 2u);
    EXPECT_EQ(local.sqlCalls(), calls + 3);  // the failed listing, the lookup, the listing
    // The new lookup replaced the cached prefix.
    EXPECT_EQ(content.tablePrefix(), "blog_");

    // The same prefix again: the listing's own failure, after one lookup.
    local.sql("ALTER TABLE blog_posts DROP COLUMN post_name");
    calls = local.sqlCalls();
    try {
        content.listItems("page", 500);
        ADD_FAILURE() << "the listing succeeded";
    } catch (const DockerError& error) {
        EXPECT_NE(std::string(error.what()).find("post_name"), std::string::npos) << error.what();
    }
    // Two calls, the failing listing and the lookup; because the lookup found blog_ unchanged, the
    // listing is not run again and its DockerError is rethrown.
    EXPECT_EQ(local.sqlCalls(), calls + 2);

    // Once the posts table is gone, the retry's own lookup fails, so the listing reports
    // postsTableMissing instead of the query error.
    local.sql("DROP TABLE blog_posts");
    EXPECT_EQ(localContentFailure(LocalContentError::Kind::postsTableMissing, [&] { content.listItems("page", 500); }),
              "Could not locate the posts table in the local database.");
}

TEST_F(LocalContentStoreTest, ExportsAPostWithItsFieldsAndTerms) {
    auto content = store();
    // Exports the payload version, the site URL, every posts column as text, the custom fields in
    // meta_id order, and the terms grouped by taxonomy.
    const auto payload = content.exportItem(1);
    EXPECT_EQ(payload.version, 1);
    EXPECT_EQ(payload.site_url, "http://localhost:8080");
    // All 23 posts columns are present as strings: numbers such as ID and menu_order arrive as
    // text, and an empty password arrives as an empty string, not as a missing key.
    EXPECT_EQ(payload.post.size(), 23u);
    EXPECT_EQ(payload.post.at("ID"), "1");
    EXPECT_EQ(payload.post.at("post_date_gmt"), "2024-01-10 09:00:00");
    EXPECT_EQ(payload.post.at("post_password"), "");
    EXPECT_EQ(payload.post.at("menu_order"), "0");

    std::vector<std::string> meta;
    for (const auto& entry : payload.meta) meta.push_back(entry.key + "=" + entry.value);
    // The two color rows keep both their values and their order, an empty value stays empty, and a
    // serialized value comes through unchanged.
    EXPECT_EQ(meta, (std::vector<std::string>{"_thumbnail_id=8", "color=red", "color=blue", "empty_value=",
                                              "links=a:1:{s:4:\"home\";s:21:\"http://localhost:8080\";}"}));

    ASSERT_EQ(payload.terms.size(), 2u);
    std::vector<std::string> terms;
    for (const auto& group : payload.terms) {
        for (const auto& term : group.terms) terms.push_back(group.taxonomy + ":" + term.name + ":" + term.slug);
    }
    // Sorting makes the check independent of the order in which groups and terms come back.
    std::sort(terms.begin(), terms.end());
    EXPECT_EQ(terms, (std::vector<std::string>{"category:Uncategorized:uncategorized", "post_tag:News:news"}));

    EXPECT_EQ(localContentFailure(LocalContentError::Kind::itemMissing, [&] { content.exportItem(999); }),
              "No local content item with ID 999.");
    // Custom fields alone do not make an item: a meta row for an ID with no posts row still gives
    // itemMissing.
    local.sql("INSERT INTO wp_postmeta (post_id, meta_key, meta_value) VALUES (998, 'orphan', 'x')");
    EXPECT_EQ(localContentFailure(LocalContentError::Kind::itemMissing, [&] { content.exportItem(998); }),
              "No local content item with ID 998.");
}

TEST_F(LocalContentStoreTest, ExportThenImportUnderAnotherIdKeepsEveryByte) {
    // Quotes, backslashes, CR LF, a tab, a NUL byte, multibyte UTF-8 sequences, and a trailing
    // backslash: each of these must pass through export, import and SQL quoting unchanged.
    std::string nasty = "it's \"quoted\" \\ back\\slash\r\nTAB\there NUL";
    // The NUL is appended as a char, because appending a C string would stop at the first NUL.
    nasty += '\0';
    nasty += "end \xF0\x9F\x98\x80 '\xCC\x81 trailing backslash\\";
    // The string is written both as post content and as a custom field, using the quoting the
    // store itself uses.
    local.sql("UPDATE wp_posts SET post_content = " + ContentStatements::quoted(nasty) + " WHERE ID = 1; " +
              "INSERT INTO wp_postmeta (post_id, meta_key, meta_value) VALUES (1, 'nasty', " +
              ContentStatements::quoted(nasty) + ")");
    auto content = store();
    for (int id : {1, 2}) {  // 2 is a draft with zero dates
        auto payload = content.exportItem(id);
        // Only the ID changes, so the import creates a new row and the original stays for
        // comparison.
        payload.post["ID"] = std::to_string(id + 100);
        content.importItem(payload);

        const auto copy = content.exportItem(id + 100);
        auto expected = payload.post;
        EXPECT_EQ(copy.post, expected) << id;
        ASSERT_EQ(copy.meta.size(), payload.meta.size());
        for (std::size_t i = 0; i < copy.meta.size(); ++i) {
            EXPECT_EQ(copy.meta[i].key, payload.meta[i].key);
            EXPECT_EQ(copy.meta[i].value, payload.meta[i].value);
        }
        // The copy gets the same term links as the original.
        EXPECT_EQ(linksOf(id + 100), linksOf(id));
    }
    // The draft's zero date is written back as the zero datetime, not as NULL or the current time.
    EXPECT_EQ(local.sql("SELECT post_date_gmt FROM wp_posts WHERE ID = 102"), "0000-00-00 00:00:00\n");
    // Comparing HEX values checks every byte, including the NUL, which the text output of sql
    // could not show reliably.
    EXPECT_EQ(local.sql("SELECT HEX(post_content) = HEX(" + ContentStatements::quoted(nasty) +
                        ") FROM wp_posts WHERE ID = 101"),
              "1\n");
    EXPECT_FALSE(contentTempFilesLeft());
}

TEST_F(LocalContentStoreTest, ImportReplacesCustomFieldsByThePayloadsRules) {
    auto content = store();
    auto payload = content.exportItem(1);
    // The payload mixes the two edit-lock style keys, an empty key, a repeated key, and another
    // key starting with an underscore.
    payload.meta = {{"_edit_lock", "1:1"}, {"_edit_last", "2"}, {"", "no key"},
                    {"dup", "one"},        {"dup", "two"},      {"_private", "kept"}};
    content.importItem(payload);
    // The import replaces the fields rather than merging them: _edit_lock, _edit_last and the
    // empty key are dropped, duplicates keep their order, _private is kept, and the old
    // _thumbnail_id and color rows are gone.
    EXPECT_EQ(metaOf(1), (std::vector<std::string>{"dup=one", "dup=two", "_private=kept"}));

    // Without custom fields all go; without term groups no term statement runs at all.
    payload.meta.clear();
    payload.terms.clear();
    const auto calls = local.sqlCalls();
    content.importItem(payload);
    EXPECT_TRUE(metaOf(1).empty());
    // The single call covers the post row and its now empty fields together.
    EXPECT_EQ(local.sqlCalls(), calls + 1);
    // When the payload has no term groups, the existing links stay as they were.
    EXPECT_EQ(linksOf(1), "category:uncategorized,post_tag:news\n");
    EXPECT_FALSE(contentTempFilesLeft());
}

TEST_F(LocalContentStoreTest, ImportWritesOnlyKnownColumnsInTheFixedOrder) {
    PostPayload payload;
    // A sparse payload: three real columns plus one key that is not a column.
    payload.post = {{"post_type", "page"}, {"ID", "300"}, {"post_title", "Partial"}, {"not_a_column", "x"}};
    // buildImportSQL is static and takes the prefix as an argument, so its statement text can be
    // checked without a database.
    const auto sql = LocalContentStore::buildImportSQL(payload, "wp_");
    // The statement names only the given columns, in the store's fixed column order, and sits on a
    // line of its own.
    EXPECT_NE(
        sql.find("\nREPLACE INTO wp_posts (`ID`, `post_title`, `post_type`) VALUES ('300', 'Partial', 'page');\n"),
        std::string::npos)
        << sql;
    EXPECT_EQ(sql.find("not_a_column"), std::string::npos);
    auto content = store();
    // Columns missing from the payload get the table's defaults, so post_status comes back as
    // publish.
    content.importItem(payload);
    EXPECT_EQ(local.sql("SELECT post_title, post_type, post_status FROM wp_posts WHERE ID = 300"),
              "Partial\tpage\tpublish\n");
}

TEST_F(LocalContentStoreTest, RejectsPayloadsWithoutIdOrTypeBeforeWriting) {
    auto content = store();
    // Taking CHECKSUM TABLE before and after proves that no refused import changed posts or
    // postmeta.
    const auto before = local.sql("CHECKSUM TABLE wp_posts, wp_postmeta");
    const std::string badID = "Failed to decode response: Content payload is missing a valid post ID.";
    // Missing, empty, zero, negative, non-numeric and trailing-text IDs are all refused, so only a
    // positive whole number is accepted.
    const std::vector<std::optional<std::string>> ids = {std::nullopt, "", "0", "-4", "abc", "1; DROP"};
    for (const auto& id : ids) {
        PostPayload payload;
        // The ID is checked before post_type, since the message is the same whether or not
        // post_type is present.
        if (id) payload.post["ID"] = *id;
        payload.post["post_type"] = "post";
        EXPECT_EQ(decodingFailure([&] { content.importItem(payload); }), badID) << id.value_or("(none)");
        payload.post.erase("post_type");
        EXPECT_EQ(decodingFailure([&] { content.importItem(payload); }), badID);
    }
    PostPayload noType;
    // An empty post_type counts as missing.
    noType.post = {{"ID", "5"}, {"post_type", ""}};
    EXPECT_EQ(decodingFailure([&] { content.importItem(noType); }),
              "Failed to decode response: Content payload is missing a post_type.");
    EXPECT_EQ(local.sql("CHECKSUM TABLE wp_posts, wp_postmeta"), before);
    EXPECT_FALSE(contentTempFilesLeft());
}

TEST_F(LocalContentStoreTest, TermsAreFoundCreatedLinkedAndRecounted) {
    auto content = store();
    auto payload = content.exportItem(1);
    // Terms are matched by slug: tech already exists, the repeated tech entry links only once,
    // brand-new has an empty name, and the entry with an empty slug leaves no link.
    payload.terms = {
        {"category", {{"Technology", "tech"}, {"Technology", "tech"}, {"", "brand-new"}, {"No slug", ""}}}};
    content.importItem(payload);

    // post_tag had no group, so its link stays; the category moved from uncategorized.
    EXPECT_EQ(linksOf(1), "category:brand-new,category:tech,post_tag:news\n");
    // Counts are recomputed: uncategorized drops to zero, each new link counts one, and fiction is
    // left at one.
    EXPECT_EQ(counts(), "brand-new=1,fiction=1,news=1,tech=1,uncategorized=0\n");
    // The existing term keeps its own name, Tech, not the payload's Technology; the new term with
    // an empty name takes its slug as its name.
    EXPECT_EQ(local.sql("SELECT name FROM wp_terms WHERE slug IN ('tech', 'brand-new') ORDER BY slug"),
              "brand-new\nTech\n");
    const auto terms = local.sql("SELECT COUNT(*) FROM wp_terms");

    content.importItem(payload);  // the same payload again changes nothing
    EXPECT_EQ(linksOf(1), "category:brand-new,category:tech,post_tag:news\n");
    EXPECT_EQ(counts(), "brand-new=1,fiction=1,news=1,tech=1,uncategorized=0\n");
    EXPECT_EQ(local.sql("SELECT COUNT(*) FROM wp_terms"), terms);

    payload.terms = {{"post_tag", {}}};  // an empty group removes the taxonomy's links
    content.importItem(payload);
    EXPECT_EQ(linksOf(1), "category:brand-new,category:tech\n");
    // news falls to zero once its link is removed, so the recount also covers taxonomies that lost
    // links.
    EXPECT_EQ(counts(), "brand-new=1,fiction=1,news=0,tech=1,uncategorized=0\n");
}

TEST_F(LocalContentStoreTest, AFailedLaterStatementUndoesTheTermCreationOrRelink) {
    struct Case {
        const char* name;
        const char* table;  // where a trigger refuses the second statement of the transaction
        int newTerms;  // terms that committed before the failing transaction
    };
    const Case cases[] = {
        {"term creation: the taxonomy row after the term", "wp_term_taxonomy", 0},
        // The new term is created in a transaction of its own before the relink.
        {"relink: the new links after the old ones were deleted", "wp_term_relationships", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trigger aborts every insert into the case's table; the DELIMITER lines let the
        // client send CREATE TRIGGER as a single statement.
        local.sql(std::string("DELIMITER //\nCREATE TRIGGER refuse_term BEFORE INSERT ON ") + c.table +
                  " FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'term refused'//\nDELIMITER ;\n");
        auto content = store();
        const auto linksBefore = linksOf(1);
        const int termsBefore = std::stoi(local.sql("SELECT COUNT(*) FROM wp_terms"));
        auto payload = content.exportItem(1);
        // brand-new has to be created and tech already exists, so the import creates one term and
        // relinks both.
        payload.terms = {{"category", {{"Brand new", "brand-new"}, {"Technology", "tech"}}}};
        try {
            content.importItem(payload);
            ADD_FAILURE() << "the import succeeded";
        } catch (const DockerError& error) {
            EXPECT_NE(std::string(error.what()).find("term refused"), std::string::npos) << error.what();
        }
        // In the term-creation case the term insert is undone along with its taxonomy row; in the
        // relink case the term created in its own earlier transaction stays.
        EXPECT_EQ(std::stoi(local.sql("SELECT COUNT(*) FROM wp_terms")), termsBefore + c.newTerms);
        // In neither case may a term be left without a taxonomy row.
        EXPECT_EQ(local.sql("SELECT COUNT(*) FROM wp_terms t LEFT JOIN wp_term_taxonomy tt ON tt.term_id = t.term_id "
                            "WHERE tt.term_id IS NULL"),
                  "0\n");
        // The old links, deleted inside the failed transaction, are back.
        EXPECT_EQ(linksOf(1), linksBefore);
        EXPECT_FALSE(contentTempFilesLeft());
        // The trigger is dropped so that the next case can create one under the same name.
        local.sql("DROP TRIGGER refuse_term");
    }
}

TEST_F(LocalContentStoreTest, FailureInsideTheItemLeavesThePreviousPostAndFields) {
    // Only the field keyed refused is blocked, and it comes second, so the failure happens after
    // the post row and the first field have been written.
    local.sql(
        "DELIMITER //\n"
        "CREATE TRIGGER refuse_field BEFORE INSERT ON wp_postmeta FOR EACH ROW "
        "IF NEW.meta_key = 'refused' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'field refused'; END IF//\n"
        "DELIMITER ;\n");
    auto content = store();
    const auto metaBefore = metaOf(1);
    auto payload = content.exportItem(1);
    payload.post["post_title"] = "Changed";
    payload.meta = {{"first", "1"}, {"refused", "x"}, {"last", "2"}};
    try {
        content.importItem(payload);
        FAIL() << "the import succeeded";
    } catch (const DockerError& error) {
        EXPECT_NE(std::string(error.what()).find("field refused"), std::string::npos) << error.what();
    }
    // The title is still the seeded one, so the post update was rolled back together with the
    // fields.
    EXPECT_EQ(local.sql("SELECT post_title FROM wp_posts WHERE ID = 1"), "Hello http://localhost:8080\n");
    EXPECT_EQ(metaOf(1), metaBefore);
    EXPECT_FALSE(contentTempFilesLeft());
}
