/*
 * Tests ContentSync between the local "Demo" site that ContentSite sets up and a fake plugin
 * server. Push reads a post from the local database, rewrites the local addresses to the remote
 * URL and sends it with a backup request. Pull fetches an item from the server and writes it into
 * the local tables, with the remote addresses turned local. rewriteURLs is also tested on its own
 * to pin down which fields it changes.
 */
#include "content/ContentSync.h"
#include "sync/SyncClient.h"

#include "ContentSite.h"
#include "support/FakePluginServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace qvrn;

namespace {

class ContentSyncTest : public ::testing::Test {
protected:
    // Each call builds a fresh ContentSync and SyncClient for the given URL, holding the server's
    // API key and the docker layer whose sessions start in strict mode.
    ContentSync sync(const std::string& remoteURL) {
        return ContentSync(local.site, remoteURL, std::make_shared<SyncClient>(remoteURL, server.apiKey()),
                           *local.docker);
    }

    static std::string serialized(const std::string& text) {
        return "s:" + std::to_string(text.size()) + ":\"" + text + "\";";
    }

    test::ContentSite local;
    test::FakePluginServer server;
};

}  // namespace

// The first push of post 1 creates it remotely; the stored URL's trailing "/" must not lead to
// "//" in the rewritten addresses.
TEST_F(ContentSyncTest, PushSendsTheItemWithRemoteAddressesAndABackupRequest) {
    const auto remote = server.remoteUrl();
    const auto response = sync(remote + "/").push(1, true);  // a stored URL with a trailing "/"
    EXPECT_EQ(response.status, "ok");
    EXPECT_EQ(response.action, "created");
    EXPECT_EQ(response.id, 1);

    const auto requests = server.requestsTo("/content/item");
    ASSERT_EQ(requests.size(), 1u);
    const auto& body = requests[0]["json"];
    EXPECT_EQ(body["backup"], true);
    const auto& payload = body["payload"];
    EXPECT_EQ(payload["site_url"], "http://localhost:8080");
    // Both the plain and the secure local address become the remote one, with one "/".
    EXPECT_EQ(payload["post"]["post_content"], "<p>Welcome!</p><img src=\"" + remote +
                                                   "/wp-content/uploads/a.jpg\"><a href=\"" + remote +
                                                   "/about/\">About</a>");
    // The guid is an address column, so it takes the remote base too.
    EXPECT_EQ(payload["post"]["guid"], remote + "/?p=1");
    // The title keeps the local address: only address columns are rewritten.
    EXPECT_EQ(payload["post"]["post_title"], "Hello http://localhost:8080");
    EXPECT_EQ(payload["post"]["post_excerpt"], "No links here");
    bool sawLinks = false;
    for (const auto& entry : payload["meta"]) {
        if (entry["key"] == "links") {
            sawLinks = true;
            // The serialized meta value holds the remote URL with its byte count recounted.
            EXPECT_EQ(entry["value"], "a:1:{s:4:\"home\";" + serialized(remote) + "}");
        }
    }
    EXPECT_TRUE(sawLinks);

    // A second push of the same ID updates the remote item, and the backup request makes the
    // server return a backup id.
    const auto again = sync(remote).push(1, true);
    EXPECT_EQ(again.action, "updated");
    EXPECT_TRUE(again.backup_id.has_value());
    EXPECT_EQ(server.requestsTo("/content/item")[1]["json"]["backup"], true);

    // After the pushes, the server lists exactly the one post.
    const auto remoteItems = sync(remote).remoteItems("post");
    ASSERT_EQ(remoteItems.size(), 1u);
    EXPECT_EQ(remoteItems[0].id, 1);
}

// Item 555 is unknown locally, so pull creates it. Full URLs and the protocol-relative
// //remote.example.com both become localhost:8080 despite the trailing "/" on site_url, while the
// title and the term name keep the remote address. The zero date is stored even though each
// session the wrapper opens starts strict with NO_ZERO_DATE.
TEST_F(ContentSyncTest, PullCreatesAnUnknownItemWithLocalAddresses) {
    const std::string origin = "https://remote.example.com";
    nlohmann::json item = {
        {"version", 1},
        {"site_url", origin + "/"},
        {"post",
         {{"ID", "555"},
          {"post_type", "post"},
          {"post_status", "draft"},
          {"post_title", "From " + origin},
          {"post_date_gmt", "0000-00-00 00:00:00"},
          {"post_content", "<img src=\"" + origin + "/wp-content/x.jpg\"> <a href=\"//remote.example.com/y\">y</a>"},
          {"guid", origin + "/?p=555"}}},
        {"meta", {{{"key", "links"}, {"value", "a:1:{i:0;" + serialized(origin + "/a") + "}"}}}},
        {"terms", {{{"taxonomy", "category"}, {"terms", {{{"name", "Remote " + origin}, {"slug", "remote"}}}}}}},
    };
    server.setContentItems(nlohmann::json::array({item}));
    sync(server.remoteUrl()).pull(555);

    EXPECT_EQ(local.sql("SELECT post_content FROM wp_posts WHERE ID = 555"),
              "<img src=\"http://localhost:8080/wp-content/x.jpg\"> <a href=\"//localhost:8080/y\">y</a>\n");
    EXPECT_EQ(local.sql("SELECT CONCAT(post_title, '|', guid, '|', post_date_gmt) FROM wp_posts WHERE ID = 555"),
              "From " + origin + "|http://localhost:8080/?p=555|0000-00-00 00:00:00\n");
    EXPECT_EQ(local.sql("SELECT meta_value FROM wp_postmeta WHERE post_id = 555"),
              "a:1:{i:0;" + serialized("http://localhost:8080/a") + "}\n");
    EXPECT_EQ(local.sql("SELECT name FROM wp_terms WHERE slug = 'remote'"), "Remote " + origin + "\n");
}

// With an empty site_url, the addresses to replace come from the remote URL the sync was built
// with, here given with a trailing "/".
TEST_F(ContentSyncTest, PullWithoutSiteUrlRewritesFromTheStoredRemote) {
    const auto remote = server.remoteUrl();
    nlohmann::json item = {
        {"version", 1},
        {"site_url", ""},
        {"post", {{"ID", "7"}, {"post_type", "page"}, {"post_content", "<a href=\"" + remote + "/contact/\">c</a>"}}},
        {"meta", nlohmann::json::array()},
        {"terms", nlohmann::json::array()},
    };
    server.setContentItems(nlohmann::json::array({item}));
    sync(remote + "/").pull(7);
    EXPECT_EQ(local.sql("SELECT CONCAT(post_type, '|', post_content) FROM wp_posts WHERE ID = 7"),
              "page|<a href=\"http://localhost:8080/contact/\">c</a>\n");
}

// Only address fields change: to_ping and the meta value are rewritten, while the title,
// post_name, excerpt, meta key, term name and the payload's own site_url stay as they were.
TEST(ContentSyncRewrite, TouchesOnlyAddressColumnsAndFields) {
    PostPayload payload;
    payload.site_url = "http://a.test";
    payload.post = {{"post_title", "http://a.test"},
                    {"post_excerpt", "plain a.test"},
                    {"to_ping", "http://a.test/x"},
                    {"post_name", "http://a.test"}};
    payload.meta = {{"http://a.test", "see http://a.test/"}};
    payload.terms = {{"category", {{"http://a.test", "http://a.test"}}}};
    const auto rewritten = ContentSync::rewriteURLs(payload, "http://a.test", "https://b.test");
    EXPECT_EQ(rewritten.site_url, "http://a.test");
    EXPECT_EQ(rewritten.post.at("post_title"), "http://a.test");
    EXPECT_EQ(rewritten.post.at("post_name"), "http://a.test");
    EXPECT_EQ(rewritten.post.at("post_excerpt"), "plain a.test");
    EXPECT_EQ(rewritten.post.at("to_ping"), "https://b.test/x");
    EXPECT_EQ(rewritten.meta[0].key, "http://a.test");
    EXPECT_EQ(rewritten.meta[0].value, "see https://b.test/");
    EXPECT_EQ(rewritten.terms[0].terms[0].name, "http://a.test");
}
