/*
 * Checks drift on real manifests: the local one walked from a temporary wp-content folder and the
 * remote one fetched from the fake plugin server for themes and plugins. Three files match byte
 * for byte, hello.php differs and themes/other exists only remotely. themes/index.php and the
 * upload belong to no item, so exactly four rows come out, drifted items first.
 */
#include "content/DriftAnalyzer.h"
#include "sync/SyncClient.h"
#include "transfer/LocalManifest.h"

#include "support/FakePluginServer.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qvrn;

// The two manifests the drift report compares come from different programs: the local one
// from our folder walk, the remote one from the plugin. Same bytes must give the same hash.
TEST(DriftOfRealManifests, LocalFolderAgainstThePlugin) {
    test::TestFolder wpContent("wp-content");
    test::FakePluginServer server;
    const std::vector<std::pair<std::string, std::string>> shared = {
        {"plugins/akismet/akismet.php", "<?php // akismet"},
        {"plugins/akismet/readme.txt", "read me"},
        {"themes/twenty/style.css", "body {}"},
    };
    for (const auto& [path, bytes] : shared) {
        wpContent.write(path, bytes);
        server.putFile(path, bytes);
    }
    wpContent.write("plugins/hello.php", "<?php // hello, local");
    server.putFile("plugins/hello.php", "<?php // hello, remote");
    wpContent.write("themes/index.php", "<?php // silence");
    wpContent.write("uploads/2024/a.jpg", "jpeg");
    server.putFile("themes/other/style.css", "other");

    const auto local = LocalManifest::build(wpContent.path(), {"themes", "plugins"});
    const SyncClient client(server.remoteUrl(), server.apiKey());
    // The plugin serves one manifest per top folder, so the two are joined before analysis.
    auto remote = client.fetchManifest("themes").files;
    const auto plugins = client.fetchManifest("plugins").files;
    remote.insert(remote.end(), plugins.begin(), plugins.end());

    std::vector<std::string> rows;
    for (const auto& item : DriftAnalyzer::analyze(local, remote)) {
        rows.push_back(item.id() + " " + label(item.status) + " [" + item.summary() + "]");
    }
    // Row format is id, status label and summary, in analyze()'s order.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "plugin/hello.php Modified [1 changed]",
                        "theme/other Remote only [1 only remote]",
                        "plugin/akismet In sync []",
                        "theme/twenty In sync []",
                    }));
}
