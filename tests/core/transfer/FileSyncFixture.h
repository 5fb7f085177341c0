/*
 * Sets up each file sync test with a local wp-content folder under a test folder and a fake plugin
 * server that stands in for the remote. One SyncClient and one SyncProgress are shared by a
 * FileSync and an ArchiveBatchTransfer. Helpers switch the server's verify answer between chunk
 * mode and archive mode, and write and read local files. Other helpers read back the progress log,
 * leftover temporary bundles and ".qvrn-tmp" side files, so tests can check what a sync did and
 * what it left behind.
 */
#pragma once

#include "transfer/FileSync.h"

#include "platform/AtomicFile.h"
#include "platform/TempFiles.h"
#include "support/FakePluginServer.h"
#include "support/TestFolder.h"
#include "transfer/ArchiveBatchTransfer.h"
#include "transfer/LocalManifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace qvrn::test {

// A local wp-content, the fake plugin serving a remote one, and a FileSync between them,
// with the batch transfer its bundles go through.
class FileSyncFixture : public ::testing::Test {
protected:
    FakePluginServer server;
    TestFolder folder{"filesync"};
    std::filesystem::path root = folder / "wp-content";
    SyncClient client{server.remoteUrl(), server.apiKey(), quietClientOptions()};
    SyncProgress progress;
    // Members are built in declaration order, so client and progress exist before sync, and
    // transferProgress before transfer. Moving these lines above the members they are built from
    // would pass those constructors objects that do not exist yet.
    FileSync sync{client, progress};
    TransferProgress transferProgress{progress};
    ArchiveBatchTransfer transfer{client, transferProgress, systemUuidSource()};

    // Every diagnostic line is dropped, so client chatter stays out of the test output.
    static SyncClientOptions quietClientOptions() {
        SyncClientOptions options;
        options.diagnostics = [](const std::string&) {};
        return options;
    }

    // The plugin without bundle support: every file goes by chunks.
    void useChunkMode() {
        // The answer has no max_upload and no capabilities, so the sync sees no archive support.
        server.setVerifyResponse(
            nlohmann::json{{"status", "ok"}, {"wp_version", "6.5"}, {"site_url", "x"}, {"plugin_version", "1.0"}});
    }

    // The answer advertises the archive capability, with maxUpload as the upload limit.
    // FileSyncPull's archive test passes 1000000 and sees a 1048576-byte file sent by chunks.
    void useArchiveMode(std::int64_t maxUpload) {
        server.setVerifyResponse(nlohmann::json{{"status", "ok"},
                                                {"wp_version", "6.5"},
                                                {"site_url", "x"},
                                                {"plugin_version", "1.0"},
                                                {"max_upload", maxUpload},
                                                {"capabilities", {{"archive", true}}}});
    }

    std::filesystem::path writeLocal(const std::string& relative, const std::string& bytes) {
        // This writes under the same wp-content that root names, so readLocal and root-based
        // checks see the file. It returns the written path.
        return folder.write("wp-content/" + relative, bytes);
    }

    std::string readLocal(const std::string& relative) const { return readFile(root / relative); }

    // The log without its "[HH:mm:ss] " stamps.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        // Each stamp is 11 characters. Clamping to the line's size turns a shorter line into an
        // empty string, because substr would throw on a start past the end.
        for (const auto& line : progress.logs()) out.push_back(line.substr(std::min<std::size_t>(line.size(), 11)));
        return out;
    }

    // The log lines that start with `prefix`, in order.
    std::vector<std::string> messagesStartingWith(const std::string& prefix) const {
        std::vector<std::string> lines;
        for (auto& line : messages()) {
            // messages() returns a fresh copy, so moving lines out of it leaves the stored log as
            // it was.
            if (line.starts_with(prefix)) lines.push_back(std::move(line));
        }
        return lines;
    }

    bool logged(const std::string& message) const {
        auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }

    // Temporary bundles left in the private temporary folder.
    static std::vector<std::string> leftoverTransferFiles() {
        std::vector<std::string> names;
        // Only the top level is scanned, and only names with the push or pull bundle prefix count.
        for (const auto& entry : std::filesystem::directory_iterator(privateTempFolder())) {
            std::string name = entry.path().filename().string();
            if (name.starts_with("qvrn-push-") || name.starts_with("qvrn-pull-")) names.push_back(name);
        }
        return names;
    }

    // Every "*.qvrn-tmp" below a folder.
    static std::vector<std::string> sideFilesBelow(const std::filesystem::path& top) {
        std::vector<std::string> found;
        // recursive_directory_iterator throws on a missing folder, so a missing top gives an empty
        // list instead.
        if (!std::filesystem::exists(top)) return found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
            if (entry.path().string().ends_with(".qvrn-tmp")) found.push_back(entry.path().string());
        }
        return found;
    }

    static std::string patterned(std::size_t size, char seed = 'a') {
        std::string bytes(size, '\0');
        // Byte i is seed plus i modulo 61. With seed 'a', a size of 3 gives "abc", and byte 61
        // repeats byte 0, so files of equal size built from different seeds differ.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + static_cast<char>(i % 61));
        return bytes;
    }
};

}  // namespace qvrn::test
