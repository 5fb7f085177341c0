#pragma once

#include "platform/Clock.h"
#include "platform/ProcessRecord.h"
#include "site/ContainerInfo.h"
#include "site/DockerError.h"
#include "site/ShellRunner.h"
#include "site/WebServer.h"
#include "sqldump/SqlServerVersion.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace qvrn {

class ScannedDump;

// The only place that talks to Docker. Every site is one compose project: callers pass the
// site folder (which holds docker-compose.yml) and the project name. `docker` runs by its
// absolute path with an argument list; nothing a caller passes is ever read by a host shell.
// SQL goes to the database `wordpress` as user `wordpress` (or as root where only root may);
// the password is taken from the mysql container's own environment, so it never appears in a
// host argument list.
//
// Failures: a DockerError as documented per operation; a ProcessStartError when docker
// cannot be started. Safe to use from several threads at once.
class DockerCLI {
public:
    struct Owner {
        unsigned uid = 0;
        unsigned gid = 0;
    };

    // Locates docker through the runner's login shell, falling back to `fallbackSearchPath`
    // (a PATH-style list; the process's own PATH for the shared instance).
    explicit DockerCLI(ShellRunner& shell, std::string fallbackSearchPath = {});
    // Runs the given docker executable (an absolute path); no locating.
    DockerCLI(ShellRunner& shell, std::string dockerPath, std::string fallbackSearchPath);
    virtual ~DockerCLI() = default;
    DockerCLI(const DockerCLI&) = delete;
    DockerCLI& operator=(const DockerCLI&) = delete;

    static DockerCLI& shared();

    // Locates docker anew and remembers it, then checks that the daemon and the compose
    // plugin answer. Throws dockerNotInstalled, dockerNotRunning or composeNotInstalled.
    virtual void checkDocker();

    // Throw commandFailed with the command's standard error on a non-zero exit. A requested
    // `stop` ends `up` early, which then fails as well.
    virtual void composeUp(const std::string& sitePath, const std::string& project, std::stop_token stop = {});
    virtual void composeDown(const std::string& sitePath, const std::string& project);
    virtual void composeDestroy(const std::string& sitePath, const std::string& project);

    // The project's containers; empty when `ps` fails or the project has none.
    virtual std::vector<ContainerInfo> containerStatus(const std::string& sitePath, const std::string& project);
    // The same for a view that must tell a failed read from an empty project: a non-zero
    // exit of `ps` throws commandFailed with its standard error.
    virtual std::vector<ContainerInfo> readContainers(const std::string& sitePath, const std::string& project);

    // Follows the project's logs (last 100 lines first) until the stream is cancelled or
    // destroyed. Throws dockerNotInstalled when docker cannot be located.
    virtual std::unique_ptr<ShellStream> logs(const std::string& sitePath, const std::string& project);
    // Every log client started from now on is listed there while it runs (see ProcessRecord).
    void recordLogClientsIn(std::shared_ptr<ProcessRecord> record);

    // Runs SQL (fed to the client's standard input); the exit status is left to the caller.
    virtual ShellResult execSQL(const std::string& sitePath, const std::string& project, const std::string& sql);
    // Runs SQL with -N -B -r and returns the standard output untrimmed.
    virtual std::string querySQL(const std::string& sitePath, const std::string& project, const std::string& sql);
    // Feeds the file to the client. A missing or unreadable file throws commandFailed, and
    // one holding a command for the client itself (`\!`, `system`...) clientCommandInSQL,
    // before anything runs. No client this layer starts reads a file of its own (LOAD DATA
    // LOCAL INFILE): an import that asks it to fails with importRefused saying so.
    virtual void importSQLFile(const std::string& sitePath, const std::string& project, const std::string& filePath);
    // Feeds a copy taken by backupDatabaseToFile to the client as it is, as root, so that
    // its objects keep their definers: not scanned, still with the client's own commands
    // and its reading of files switched off.
    virtual void importOwnDump(const std::string& sitePath, const std::string& project,
                               const std::filesystem::path& filePath);
    // An account of the server made for one piece of work. The password reaches the client
    // as the first line of its standard input, read there by the container's shell: never an
    // argument of a process on the host or in the container.
    struct Account {
        std::string user;
        std::string password;
    };
    // importSQLFile into `database` as `account` (which the server lets into that database
    // alone) in place of the site's own database `siteDatabase`: the file reaches the client
    // through a ScratchImportFilter, so that what it says of `siteDatabase` acts on
    // `database` and its DEFINER clauses are left out. A file that names another database
    // is refused (importRefused) before anything runs, found on the same reading as the
    // client's commands. A requested `stop` ends the client and throws commandFailed.
    // `scanned`, when given, is that reading made as the file was written (for
    // `siteDatabase`, and as large as the file): the file is then not read before the
    // client gets it, and the server it was read for is taken as the one that runs it;
    // without it the server is asked its version. Throws DumpQuotingUnreadable for a file
    // whose SQL mode the server would run in a way the filter cannot follow. Returns how
    // many DEFINER clauses were left out.
    virtual std::size_t importSQLFileInto(const std::string& sitePath, const std::string& project,
                                          const std::filesystem::path& filePath, const std::string& database,
                                          const std::string& siteDatabase, const Account& account, std::stop_token stop,
                                          const ScannedDump* scanned = nullptr);
    // querySQL as the server's root account, whose password the mysql service's environment
    // holds as well: for what the site's user may not do (creating a database, granting it).
    virtual std::string querySQLAsRoot(const std::string& sitePath, const std::string& project, const std::string& sql);
    // The same for SQL whose statements the server may refuse one at a time: the client's
    // output up to the refused statement, its error and its status, as they are.
    virtual ShellResult runSQLAsRoot(const std::string& sitePath, const std::string& project, const std::string& sql);
    // Lets the server's accounts create triggers and functions although it keeps a binary
    // log (the sites' server does), under which it lets only SUPER create them otherwise: no
    // account an import runs as has SUPER. The sites' server has no replicas and logs rows,
    // so trusting the creators risks nothing there. Asked of root before a dump or a backup
    // is imported; a server that refuses leaves the import to say what it could not create.
    void trustRoutineCreators(const std::string& sitePath, const std::string& project);
    // The whole dump in memory: for small databases only.
    virtual std::string dumpDatabase(const std::string& sitePath, const std::string& project);
    // Writes the dump (the tables and their triggers) straight into `destination` (mode
    // 0600). On failure the file is removed and commandFailed thrown.
    virtual void dumpDatabaseToFile(const std::string& sitePath, const std::string& project,
                                    const std::filesystem::path& destination);
    // The same for a copy that gives the database back whole (importOwnDump): with its
    // routines and events, dumped as root, who may read every one of them where the site's
    // account may read only those it defined. The views `leftOut` are not dumped.
    virtual void backupDatabaseToFile(const std::string& sitePath, const std::string& project,
                                      const std::filesystem::path& destination,
                                      const std::vector<std::string>& leftOut = {});

    // Runs `wp <command>` in the site's PHP service ("wordpress" for apache, "php" for nginx)
    // as the desktop user, installing the pinned WP-CLI build as root first when missing.
    // `command` is parsed by the container's sh. A failed installation gives status 127 and
    // "Failed to install WP-CLI in the php container." on stderr; nothing is thrown.
    virtual ShellResult runWPCLI(const std::string& sitePath, const std::string& project, const std::string& command,
                                 WebServer webServer);
    // The same, ended early when `stop` is requested (the result then holds what was
    // written so far and the status of the ended child).
    virtual ShellResult runWPCLI(const std::string& sitePath, const std::string& project, const std::string& command,
                                 WebServer webServer, std::stop_token stop);

    // The docker executable found by the last check (located now when there was none).
    virtual std::string dockerPath();

    // The first usable "MYSQL_PASSWORD:" value of the site's docker-compose.yml. A read failure
    // is thrown as std::system_error; no usable value throws commandFailed.
    std::string readMySQLPassword(const std::string& sitePath) const;

    // 'text' with every ' written as '\'' : one word for a POSIX shell.
    static std::string shellQuote(const std::string& text);

    // The user WP-CLI runs as (the desktop user unless a test says otherwise).
    void setWPCLIUser(Owner owner) { wpCLIUser_ = owner; }

    static std::string wpCLIInstallScript();

    // The containers in the output of `compose ps --format json`: one object per line, or
    // one array of them from older versions; lines that are not such objects are skipped.
    static std::vector<ContainerInfo> parseContainers(const std::string& output, const Clock& clock);

private:
    std::string locateDocker() const;
    ShellResult runDocker(const std::vector<std::string>& arguments,
                          const std::optional<std::filesystem::path>& workingDirectory);
    ShellResult runDocker(ProcessSpec spec, std::stop_token stop = {});
    void runChecked(const std::string& sitePath, const std::vector<std::string>& arguments, std::stop_token stop = {});
    enum class Login { site, root, ownAccount };
    ProcessSpec mysqlSpec(const std::string& sitePath, const std::string& project, const std::string& program,
                          const std::vector<std::string>& options, Login login = Login::site,
                          const std::string& database = "wordpress", const std::string& user = {}) const;
    ShellResult runQuery(const std::string& sitePath, const std::string& project, const std::string& sql, Login login);
    std::string query(const std::string& sitePath, const std::string& project, const std::string& sql, Login login);

    // The client's switches that turn off its own commands, asked once per project.
    std::vector<std::string> clientSafetySwitches(const std::string& sitePath, const std::string& project);
    void runImport(const std::string& sitePath, const std::string& project, const std::filesystem::path& filePath,
                   const Account* account = nullptr, const std::string& database = "wordpress",
                   const std::string& siteDatabase = {}, std::stop_token stop = {}, Login login = Login::site,
                   std::optional<SqlServerVersion> server = std::nullopt);
    void dumpToFile(ProcessSpec spec, const std::filesystem::path& destination);
    void requireReadable(const std::string& filePath) const;
    std::size_t requireConfinable(const std::filesystem::path& filePath, const std::string& siteDatabase,
                                  const std::optional<SqlServerVersion>& server, const ScannedDump* scanned) const;

    ShellRunner& shell_;
    std::string fallbackSearchPath_;
    Owner wpCLIUser_;
    const std::string pinnedDockerPath_;  // when set, the only docker ever run
    mutable std::mutex mutex_;
    std::string dockerPath_;  // guarded by mutex_; empty until located
    std::map<std::string, std::vector<std::string>> clientSwitches_;  // by project; guarded by mutex_
    std::shared_ptr<ProcessRecord> logClients_;  // guarded by mutex_
};

}  // namespace qvrn
