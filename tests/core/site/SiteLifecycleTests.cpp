/*
 * Tests SiteLifecycle, which creates, starts, stops, deletes and reports the status of sites, each
 * in a folder under the sites root named by a slug of the site name. Each folder holds a compose
 * file, certificate files and a WordPress plugin file. The fixture points Paths at a
 * TestEnvironment whose docker command records each call and can be told to fail or to hold, and
 * it installs a port probe that calls every port free. Creation allocates ports, checks Docker,
 * writes the folder and certificate, then starts containers, undoing its work on failure. When the
 * undo itself fails, the folder keeps a creation marker that removeUnfinishedSite later acts on.
 */
#include "site/SiteLifecycle.h"

#include "platform/AtomicFile.h"
#include "site/CertificateError.h"
#include "site/ComposeTemplateBuilder.h"
#include "support/TestEnvironment.h"

#include "support/Patience.h"
#include "support/Unprivileged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qvrn {
namespace {

namespace fs = std::filesystem;
using test::TestEnvironment;
using Args = std::vector<std::string>;

class SiteLifecycleTest : public ::testing::Test {
protected:
    // Paths::setCurrent makes this environment's paths current for the test's lifetime; the
    // destructor restores the ones built from the process environment.
    SiteLifecycleTest() : runner("/bin/sh", {"-c"}), docker(runner, env.dockerPath(), "") {
        Paths::setCurrent(env.paths());
        // With every port free, a new site gets the first port of each range whatever the machine
        // is using.
        lifecycle.setPortProbe([](std::int64_t) { return true; });
    }
    ~SiteLifecycleTest() override { Paths::setCurrent(Paths::fromEnvironment()); }

    Site create(const std::string& name, WebServer webServer = WebServer::apache) {
        return lifecycle.createSite(name, PHPVersion::php83, webServer, {});
    }
    // Keeps only each call's arguments, dropping its working folder, so calls compare against
    // literal lists.
    std::vector<Args> calls() const {
        std::vector<Args> all;
        for (const auto& call : env.dockerCalls()) {
            all.push_back(call.argv);
        }
        return all;
    }
    // Masking with perms::all leaves only the nine permission bits for comparison.
    static fs::perms permissionsOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

    // Members are built in declaration order, so env exists before docker and lifecycle use its
    // docker path and paths.
    TestEnvironment env;
    ShellRunner runner;
    DockerCLI docker;
    SiteLifecycle lifecycle{docker, env.paths()};
};

// ---- creation

TEST_F(SiteLifecycleTest, CreatesAnApacheSiteAndStartsIt) {
    // The accented letters fold to plain ones and the space becomes a hyphen in the slug, which
    // names the folder.
    Site site = create("Über Café");
    const fs::path folder = env.sitesRoot() / "uber-cafe";
    EXPECT_EQ(site.name, "Über Café");
    EXPECT_EQ(site.slug, "uber-cafe");
    EXPECT_EQ(lifecycle.siteFolder(site), folder);
    EXPECT_EQ(site.path(), folder);
    // All three ports are the first of their ranges because the fixture's probe calls every port
    // free.
    EXPECT_EQ(
        (std::vector<std::int64_t>{site.httpPort, site.httpsPort, site.mysqlPort}),
        (std::vector<std::int64_t>{PortAllocator::httpFirst, PortAllocator::httpsFirst, PortAllocator::mysqlFirst}));

    // The compose file and the private key are readable and writable by the owner only; the
    // compose file holds the database passwords.
    EXPECT_EQ(permissionsOf(folder / "docker-compose.yml"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(readFile(folder / "docker-compose.yml").find("wordpress:php8.3-apache"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "nginx.conf"));
    EXPECT_TRUE(fs::exists(folder / "ssl" / "server.crt"));
    EXPECT_EQ(permissionsOf(folder / "ssl" / "server.key"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(readFile(folder / "wordpress/wp-content/mu-plugins/qvrn-flexible-ssl.php"),
              SiteLifecycle::flexibleSSLPlugin);

    // Docker is checked with info and compose version before compose up runs under the project
    // name qvrn- plus the slug.
    EXPECT_EQ(calls(),
              (std::vector<Args>{
                  {"info"}, {"compose", "version"}, {"compose", "-p", "qvrn-uber-cafe", "up", "-d", "--wait"}}));
    // compose up runs inside the site folder.
    EXPECT_EQ(env.dockerCalls().back().cwd, folder.string());
    EXPECT_EQ(lifecycle.status(site), SiteStatus::running);
}

TEST_F(SiteLifecycleTest, NginxSiteGetsItsServerConfiguration) {
    Site site = create("Shop", WebServer::nginx);
    const fs::path folder = env.sitesRoot() / "shop";
    EXPECT_EQ(readFile(folder / "nginx.conf"), ComposeTemplateBuilder::nginxConfig);
    EXPECT_NE(readFile(folder / "docker-compose.yml").find("nginx:alpine"), std::string::npos);
    EXPECT_EQ(lifecycle.containers(site).size(), 3u);
}

TEST_F(SiteLifecycleTest, PluginIsExactlyTheExpectedBytes) {
    EXPECT_EQ(SiteLifecycle::flexibleSSLPlugin.size(), 827u);
    EXPECT_TRUE(SiteLifecycle::flexibleSSLPlugin.ends_with("\n});"));
    EXPECT_TRUE(SiteLifecycle::flexibleSSLPlugin.starts_with("<?php\n/**\n * Plugin Name: QVRN Flexible SSL\n"));
}

TEST_F(SiteLifecycleTest, ExistingFolderOrLinkOfTheSlugIsRefusedUntouched) {
    fs::create_directories(env.sitesRoot() / "blog");
    writeFileAtomically(env.sitesRoot() / "blog" / "keep.txt", "mine");
    fs::create_symlink(env.root() / "nowhere", env.sitesRoot() / "dangling");
    // "Blog" collides by slug with a real folder, and "dangling" with a symlink whose target is
    // missing; both are refused, and the error quotes the name as given.
    for (const std::string name : {"Blog", "dangling"}) {
        SCOPED_TRACE(name);
        try {
            create(name);
            FAIL() << "expected siteAlreadyExists";
        } catch (const SiteLifecycleError& error) {
            EXPECT_EQ(error.errorCase(), SiteLifecycleError::Case::siteAlreadyExists);
            EXPECT_EQ(std::string(error.what()), "A site named '" + name + "' already exists.");
        }
    }
    // The refused creations changed neither the existing file nor the dangling link.
    EXPECT_EQ(readFile(env.sitesRoot() / "blog" / "keep.txt"), "mine");
    EXPECT_TRUE(fs::is_symlink(env.sitesRoot() / "dangling"));
}

TEST_F(SiteLifecycleTest, NoFreePortsStopsBeforeAnythingRuns) {
    // With no free port, creation fails before any Docker call and before the folder exists.
    lifecycle.setPortProbe([](std::int64_t) { return false; });
    try {
        create("Blog");
        FAIL() << "expected portsUnavailable";
    } catch (const SiteLifecycleError& error) {
        EXPECT_EQ(error.errorCase(), SiteLifecycleError::Case::portsUnavailable);
        EXPECT_STREQ(error.what(), "No available ports. Try stopping some sites.");
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(fs::exists(env.sitesRoot() / "blog"));
}

TEST_F(SiteLifecycleTest, DockerNotRunningCreatesNoFolder) {
    // A failed info check ends creation before the folder is made.
    env.failDocker("info", 1, "Cannot connect to the Docker daemon\n");
    try {
        create("Blog");
        FAIL() << "expected dockerNotRunning";
    } catch (const DockerError& error) {
        EXPECT_EQ(error.errorCase(), DockerError::Case::dockerNotRunning);
    }
    EXPECT_FALSE(fs::exists(env.sitesRoot() / "blog"));
}

TEST_F(SiteLifecycleTest, FailedCertificateUndoesTheFolderAndStartsNothing) {
    // /bin/false as openssl makes certificate creation fail; the folder made for it is removed and
    // compose up never runs.
    lifecycle.setOpensslPath("/bin/false");
    EXPECT_THROW(create("Blog"), CertificateError);
    EXPECT_FALSE(fs::exists(env.sitesRoot() / "blog"));
    EXPECT_EQ(calls().size(), 2u);  // only the Docker check
}

TEST_F(SiteLifecycleTest, FailedComposeUpRemovesContainersAndFolderSoARetryWorks) {
    // After up fails, compose down with volumes removes whatever was started and the folder goes
    // too, so the second create of the same name succeeds.
    env.failDocker("up", 1, "Error response from daemon: pull access denied\n", 1);
    try {
        create("Blog");
        FAIL() << "expected commandFailed";
    } catch (const DockerError& error) {
        EXPECT_EQ(error.output(), "Error response from daemon: pull access denied\n");
    }
    EXPECT_FALSE(fs::exists(env.sitesRoot() / "blog"));
    EXPECT_EQ(calls().back(), (Args{"compose", "-p", "qvrn-blog", "down", "-v", "--remove-orphans"}));

    Site site = create("Blog");
    EXPECT_EQ(lifecycle.status(site), SiteStatus::running);
}

TEST_F(SiteLifecycleTest, FailedUndoKeepsTheComposeFileAndARetryIsRefused) {
    env.failDocker("up", 1, "pull access denied\n", 1);
    // Both up and the undo fail, so creation reports creationUndoIncomplete with the folder path
    // as payload, and the message joins both failures.
    env.failDocker("destroy", 1, "volume is in use\n", 1);
    const fs::path folder = env.sitesRoot() / "blog";
    try {
        create("Blog");
        FAIL() << "expected creationUndoIncomplete";
    } catch (const SiteLifecycleError& error) {
        EXPECT_EQ(error.errorCase(), SiteLifecycleError::Case::creationUndoIncomplete);
        EXPECT_EQ(error.payload(), folder.string());
        EXPECT_EQ(std::string(error.what()),
                  "The site could not be created and its containers could not be removed; " + folder.string() +
                      " is kept with its docker-compose.yml, which holds the passwords of their database. "
                      "Creating it failed: Docker command failed: pull access denied. Removing its containers "
                      "failed: Docker command failed: volume is in use.");
    }
    const std::string compose = readFile(folder / "docker-compose.yml");
    // The kept compose file still holds the root password for a database volume that may remain.
    EXPECT_NE(compose.find("MYSQL_ROOT_PASSWORD: "), std::string::npos);

    // New passwords would never open the old database volume.
    env.clearDockerCalls();
    try {
        create("Blog");
        FAIL() << "expected siteAlreadyExists";
    } catch (const SiteLifecycleError& error) {
        EXPECT_EQ(error.errorCase(), SiteLifecycleError::Case::siteAlreadyExists);
    }
    // The refused retry leaves the compose file byte for byte and never runs up.
    EXPECT_EQ(readFile(folder / "docker-compose.yml"), compose);
    for (const Args& call : calls()) EXPECT_EQ(std::ranges::count(call, "up"), 0);
}

// A run killed while it creates leaves the marker; whatever ends properly leaves none.
TEST_F(SiteLifecycleTest, OnlyACreationUnderWayMarksItsFolder) {
    // The marker sits inside the site folder, so removing the folder also removes the marker.
    const fs::path marker = env.sitesRoot() / "blog" / SiteLifecycle::creationMarkerName;
    // up is held, so the creation can be observed while it is under way.
    env.holdDocker("up");
    std::stop_source stop;
    std::thread creation([&] {
        EXPECT_THROW(lifecycle.createSite("Blog", PHPVersion::php83, WebServer::apache, {}, stop.get_token()),
                     DockerError);
    });
    // Polls until the held up has a process or the test's patience runs out; only then is the
    // marker checked.
    const auto deadline = std::chrono::steady_clock::now() + test::patience;
    while (env.heldDockerPids().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fs::is_regular_file(marker));
    // Requesting stop ends the held up; the creation throws DockerError and undoes itself, and the
    // folder goes with its marker.
    stop.request_stop();
    creation.join();
    EXPECT_FALSE(fs::exists(env.sitesRoot() / "blog"));
    // The hold file is removed so the next creation's up is not held.
    fs::remove(env.dockerStateFolder() / "hold" / "up");

    Site kept = create("Kept");
    EXPECT_FALSE(fs::exists(env.sitesRoot() / "kept" / SiteLifecycle::creationMarkerName));
    // A marker written into a finished site is removed by deleteSite even when the files are kept.
    writeFileAtomically(env.sitesRoot() / "kept" / SiteLifecycle::creationMarkerName, "Kept\n");
    lifecycle.deleteSite(kept, false);
    EXPECT_FALSE(fs::exists(env.sitesRoot() / "kept" / SiteLifecycle::creationMarkerName));
    EXPECT_TRUE(fs::exists(env.sitesRoot() / "kept" / "docker-compose.yml"));
}

TEST_F(SiteLifecycleTest, AnUnfinishedSiteIsTakenDownWithItsDatabase) {
    env.failDocker("up", 1, "pull access denied\n", 1);
    env.failDocker("destroy", 1, "volume is in use\n", 1);
    EXPECT_THROW(create("Blog"), SiteLifecycleError);
    ASSERT_TRUE(fs::exists(env.sitesRoot() / "blog" / SiteLifecycle::creationMarkerName));

    env.clearDockerCalls();
    // removeUnfinishedSite runs compose down with volumes in the folder, then removes the folder.
    lifecycle.removeUnfinishedSite("blog");
    EXPECT_EQ(calls(), (std::vector<Args>{{"compose", "-p", "qvrn-blog", "down", "-v", "--remove-orphans"}}));
    EXPECT_EQ(env.dockerCalls().back().cwd, (env.sitesRoot() / "blog").string());
    EXPECT_FALSE(fs::exists(env.sitesRoot() / "blog"));
}

TEST_F(SiteLifecycleTest, RemovingAnUnfinishedSiteRefusesAnyOtherFolder) {
    Site kept = create("Kept");
    lifecycle.deleteSite(kept, false);
    fs::create_directories(env.root() / "outside");
    env.clearDockerCalls();
    // A finished site's folder and a missing one are notUnfinished, while a slug leading out of
    // the sites root and an empty slug are siteNotFound; none of them reaches Docker.
    const std::vector<std::pair<std::string, SiteLifecycleError::Case>> cases{
        {"kept", SiteLifecycleError::Case::notUnfinished},
        {"missing", SiteLifecycleError::Case::notUnfinished},
        {"../outside", SiteLifecycleError::Case::siteNotFound},
        {"", SiteLifecycleError::Case::siteNotFound},
    };
    for (const auto& [slug, expected] : cases) {
        SCOPED_TRACE(slug);
        try {
            lifecycle.removeUnfinishedSite(slug);
            ADD_FAILURE() << "removed";
        } catch (const SiteLifecycleError& error) {
            EXPECT_EQ(error.errorCase(), expected);
            if (expected == SiteLifecycleError::Case::notUnfinished) {
                EXPECT_EQ(std::string(error.what()), "The folder " + (env.sitesRoot() / slug).string() +
                                                         " is no longer marked as an unfinished creation and was "
                                                         "left as it is.");
            }
        }
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(fs::exists(env.sitesRoot() / "kept" / "docker-compose.yml"));
    // Neither the kept site nor the outside folder was changed.
    EXPECT_TRUE(fs::exists(env.root() / "outside"));
}

// ---- start, stop, delete

TEST_F(SiteLifecycleTest, StopStartAndStartRestoresThePlugin) {
    Site site = create("Blog");
    const fs::path folder = env.sitesRoot() / "blog";
    lifecycle.stopSite(site);
    EXPECT_EQ(lifecycle.status(site), SiteStatus::stopped);

    // Removing the wordpress folder while stopped shows that startSite rewrites the plugin before
    // up.
    fs::remove_all(folder / "wordpress");
    env.clearDockerCalls();
    lifecycle.startSite(site);
    EXPECT_EQ(readFile(folder / "wordpress/wp-content/mu-plugins/qvrn-flexible-ssl.php"),
              SiteLifecycle::flexibleSSLPlugin);
    EXPECT_EQ(calls(), (std::vector<Args>{{"compose", "-p", "qvrn-blog", "up", "-d", "--wait"}}));
    EXPECT_EQ(lifecycle.status(site), SiteStatus::running);
}

TEST_F(SiteLifecycleTest, DeleteKeepsOrRemovesTheFolder) {
    Site kept = create("Kept");
    // false keeps the folder, yet compose down -v still runs and the site then reads as stopped.
    lifecycle.deleteSite(kept, false);
    EXPECT_TRUE(fs::exists(env.sitesRoot() / "kept" / "docker-compose.yml"));
    EXPECT_EQ(calls().back(), (Args{"compose", "-p", "qvrn-kept", "down", "-v", "--remove-orphans"}));
    EXPECT_EQ(lifecycle.status(kept), SiteStatus::stopped);

    Site removed = create("Removed");
    lifecycle.deleteSite(removed, true);
    EXPECT_FALSE(fs::exists(env.sitesRoot() / "removed"));
    EXPECT_TRUE(fs::exists(env.sitesRoot() / "kept"));
}

TEST_F(SiteLifecycleTest, FailedDestroyKeepsTheFolderEvenWhenFilesShouldGo) {
    Site site = create("Blog");
    // Files are removed only after down succeeds; a failed down throws and leaves the compose file
    // in place.
    env.failDocker("destroy", 1, "boom\n");
    EXPECT_THROW(lifecycle.deleteSite(site, true), DockerError);
    EXPECT_TRUE(fs::exists(env.sitesRoot() / "blog" / "docker-compose.yml"));
}

TEST_F(SiteLifecycleTest, FilesThatCannotBeRemovedAreReported) {
    Site site = create("Blog");
    const fs::path locked = env.sitesRoot() / "blog" / "locked";
    fs::create_directories(locked);
    writeFileAtomically(locked / "file", "x");
    // Root may remove anything: the removal runs as an unprivileged user, who owns the
    // test's folders but not the test database.
    test::runUnprivileged({env.root()}, [&] {
        ::unsetenv("QVRN_TEST_MYSQL_SOCKET");
        // Read and execute without write on locked keep its file from being removed, so deleteSite
        // reports fileRemovalFailed; write access is restored afterwards so the test folders can
        // be cleaned up.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        try {
            lifecycle.deleteSite(site, true);
            ADD_FAILURE() << "expected fileRemovalFailed";
        } catch (const SiteLifecycleError& error) {
            EXPECT_EQ(error.errorCase(), SiteLifecycleError::Case::fileRemovalFailed);
        }
        fs::permissions(locked, fs::perms::owner_all);
    });
}

TEST_F(SiteLifecycleTest, SiteWhoseSlugIsNotOursIsNeverTouched) {
    fs::create_directories(env.root() / "outside");
    Site hostile = Site::make("x", PHPVersion::php83, WebServer::apache, 1, 2, 3);
    // The slug is overwritten after make so that it leads out of the sites root.
    hostile.slug = "../../outside";
    EXPECT_THROW(lifecycle.deleteSite(hostile, true), SiteLifecycleError);
    EXPECT_THROW(lifecycle.startSite(hostile), SiteLifecycleError);
    // status reports error for such a slug instead of throwing, and no call reaches Docker.
    EXPECT_EQ(lifecycle.status(hostile), SiteStatus::error);
    EXPECT_TRUE(fs::exists(env.root() / "outside"));
    EXPECT_TRUE(calls().empty());
}

// ---- status

TEST_F(SiteLifecycleTest, StatusFromTheContainersStates) {
    Site site = Site::make("Blog", PHPVersion::php83, WebServer::apache, 8080, 4430, 33060);
    fs::create_directories(lifecycle.siteFolder(site));
    // Each output line describes one container; its State field is what decides the status.
    const std::string running = R"j({"Name":"a","Service":"wordpress","State":"running","Status":"Up 1 minute"})j";
    const std::string exited = R"j({"Name":"b","Service":"mysql","State":"exited","Status":"Exited (1)"})j";
    struct Case {
        std::string output;
        SiteStatus expected;
    };
    // No lines means stopped, all running means running, and any container not running means
    // starting.
    const std::vector<Case> cases = {
        {"", SiteStatus::stopped},
        {running + "\n" + running + "\n", SiteStatus::running},
        {running + "\n" + exited + "\n", SiteStatus::starting},
        {exited + "\n", SiteStatus::starting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        env.setContainerStatusOutput("qvrn-blog", c.output);
        EXPECT_EQ(lifecycle.status(site), c.expected);
    }
    // A failed read says nothing of the containers: not "stopped".
    env.failDocker("ps", 1, "Cannot connect to the Docker daemon\n");
    try {
        lifecycle.status(site);
        ADD_FAILURE() << "expected a failed read";
    } catch (const DockerError& error) {
        EXPECT_EQ(error.errorCase(), DockerError::Case::commandFailed);
        EXPECT_NE(std::string(error.what()).find("Cannot connect to the Docker daemon"), std::string::npos);
    }
    // containers() returns an empty list while the read fails, whereas status throws.
    EXPECT_TRUE(lifecycle.containers(site).empty());

    // Docker not installed: no containers, so stopped, not an error.
    ShellRunner noShell("/nonexistent/shell", {"-c"});
    // This runner's shell does not exist, so no docker command can start; that counts as no
    // containers, so status is stopped.
    DockerCLI missing(noShell, "");
    SiteLifecycle withoutDocker(missing, env.paths());
    EXPECT_EQ(withoutDocker.status(site), SiteStatus::stopped);
    EXPECT_TRUE(withoutDocker.containers(site).empty());
}

}  // namespace
}  // namespace qvrn
