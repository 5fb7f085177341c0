// The command-line side of the whole-process benchmarks in bench/run: it generates the
// data sets (deterministically, from fixed seeds) and runs one core operation per call,
// so that its time and peak memory can be set beside a standard tool doing the same job.
//
//   gen-dump FILE MEGABYTES               a dump of long INSERT lines
//   gen-dump-lines FILE MEGABYTES         the same with raw line feeds in values, 30% of
//                                         them over several lines
//   gen-long-value FILE MEBIBYTES         one serialized value over short lines
//   gen-routines FILE COUNT               routine text alone: COUNT stored procedures as
//                                         the dump tool writes them, no rows
//   gen-tree DIR SMALL BIG BIG_MIB        SMALL files of 1-64 KiB and BIG files of BIG_MIB
//   gen-mixed DIR COUNT                   COUNT files: 70% text, 30% media-like
//   gen-text DIR COUNT                    COUNT text files of 200 B to 19 KiB
//   rewrite IN OUT FROM TO                the streaming address rewrite of a dump file
//   rewrite-scratch IN OUT FROM TO        the same as a pull runs it, OUT not flushed
//   rewrite-1 IN OUT FROM TO              the same on this thread alone, OUT not flushed:
//                                         the line scan by itself, for profiles
//   bundle-write DIR BUNDLE               every file below DIR into one bundle
//   bundle-write-only DIR BUNDLE SUFFIX   only the files whose names end in SUFFIX
//   bundle-read BUNDLE DIR                every entry of a bundle into files below DIR
//   gzip IN OUT LEVEL                     one gzip member at LEVEL
//   manifest DIR THREADS                  the local manifest (0 threads: the default)
//   hash FILE                             one file's manifest digest: the least time a
//                                         manifest holding FILE can take
//   push|pull bundle|chunk DIR FIGURES    DIR's files to or from a fake plugin server;
//                                         appends "seconds requests cpu-seconds max-rss-KiB
//                                         server-cpu-seconds"
//   db-pull FILE FIGURES                  a database pull of the plain dump FILE into a site
//                                         of the tests' fake docker (server at
//                                         $QVRN_TEST_MYSQL_SOCKET), its import thrown away;
//                                         appends "seconds cpu-seconds"
//   db-pull-parts FILE FIGURES            its download, address rewrite and client-command
//                                         scan, each alone; appends "seconds cpu-seconds" of each
//   db-pull-objects OBJECTS PULLS         PULLS database pulls of two small tables and OBJECTS
//                                         triggers, views, procedures and functions into a site
//                                         of the tests' fake docker, whose MariaDB server is at
//                                         $QVRN_TEST_MYSQL_SOCKET; prints each pull's seconds
//   scan FILE                             the client-command scan of FILE alone, for
//                                         profiles; exits 1 when it finds a client
//                                         command or a statement naming another database
//   tokenize FILE                         the floor under any reading of a dump's statements:
//                                         one reading, a byte at a time (statements split at
//                                         ";", three quote kinds with backslash escapes, "--",
//                                         "#" and C comments); prints the statements it counts
//   push-pull-check                       succeeds: this build can transfer files
#include "platform/FdIo.h"
#include "platform/Gzip.h"
#include "platform/ParallelGzip.h"
#include "platform/Paths.h"
#include "platform/TempFiles.h"
#include "platform/UniqueFd.h"
#include "rewrite/DumpRewriteStream.h"
#include "rewrite/SearchReplace.h"
#include "site/DockerCLI.h"
#include "site/ShellRunner.h"
#include "site/Site.h"
#include "sqldump/SqlClientCommandScanner.h"
#include "support/FakePluginServer.h"
#include "support/TestEnvironment.h"
#include "sync/SyncClient.h"
#include "sync/SyncProgress.h"
#include "transfer/BundleReader.h"
#include "transfer/BundleWriter.h"
#include "transfer/DatabaseSync.h"
#include "transfer/FileSync.h"
#include "transfer/LocalManifest.h"
#include "transfer/RootFolder.h"
#include "transfer/SafeRelativePath.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kOldAddress = "http://old.example.com";

// splitmix64: small, fast and the same everywhere, so every run sees the same data.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    std::uint64_t state_;
};

std::string words(Random& random, std::size_t count) {
    static const char* const vocabulary[] = {"lorem", "ipsum", "dolor", "sit",  "amet",  "café", "garden",
                                             "quill", "haven", "post",  "meta", "value", "über", "naïve"};
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ' ';
        out += vocabulary[random.below(std::size(vocabulary))];
    }
    return out;
}

std::string serializedString(const std::string& text) {
    return "s:" + std::to_string(text.size()) + ":\"" + text + "\";";
}

// As the dump tool writes a string literal's content; line feeds stay raw, as other tools
// write them, when `rawLineFeeds`.
std::string sqlEscaped(const std::string& value, bool rawLineFeeds = false) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += rawLineFeeds ? "\n" : "\\n"; break;
        default: out += c;
        }
    }
    return out;
}

// One row's value: 30% serialized arrays holding the old address, the rest plain text,
// some with quotes, backslashes and line breaks inside; with `moreLines`, a few more lines.
std::string rowValue(Random& random, std::uint64_t id, bool moreLines = false) {
    const std::string lines = moreLines ? "\n" + words(random, 6) + "\n\n" + words(random, 4) : "";
    if (random.chance(30)) {
        const std::string url = std::string(kOldAddress) + "/wp-content/uploads/2024/" + std::to_string(id) + ".jpg";
        return "a:3:{s:3:\"url\";" + serializedString(url) + "s:5:\"title\";" +
               serializedString("It's \"" + words(random, 3) + "\" \\ here" + lines) +
               "s:4:\"size\";i:" + std::to_string(random.below(100000)) + ";}";
    }
    std::string text = "<p>" + words(random, 8 + random.below(40)) + "</p>" + lines;
    if (random.chance(20)) text += "<a href=\"" + std::string(kOldAddress) + "/page/\">link</a>";
    if (random.chance(10)) text += " don't \\ stop\nnext line";
    return text;
}

// `rawLineFeeds`: line feeds in values are written raw, and 30% of the values hold a few more
// lines, so that many values run over several lines of the file.
void generateDump(const fs::path& file, std::uint64_t megabytes, bool rawLineFeeds = false) {
    std::ofstream out(file, std::ios::binary);
    Random random(0x5eed0001);
    out << "-- dump for benchmarks\n/*!40101 SET NAMES utf8mb4 */;\n"
        << "CREATE TABLE `wp_postmeta` (`meta_id` bigint, `post_id` bigint, `meta_key` varchar(255), "
           "`meta_value` longtext);\n";
    const std::uint64_t target = megabytes * 1000 * 1000;
    std::uint64_t written = 0, id = 1;
    std::string line;
    while (written < target) {
        line = "INSERT INTO `wp_postmeta` VALUES ";
        // Lines of about a megabyte, as the dump tool's default buffer gives them.
        while (line.size() < 1'000'000) {
            if (line.back() == ')') line += ',';
            line += "(" + std::to_string(id) + "," + std::to_string(id / 7) + ",'_meta_" +
                    std::to_string(random.below(50)) + "','" +
                    sqlEscaped(rowValue(random, id, rawLineFeeds && random.chance(30)), rawLineFeeds) + "')";
            ++id;
        }
        line += ";\n";
        out << line;
        written += line.size();
    }
    out << "-- end\n";
}

// The body of one stored procedure as people write them for a site: a query, a condition,
// strings with escaped quotes, a comment now and then; about 300 bytes.
std::string procedureBody(Random& random, std::uint64_t id) {
    std::string body = "BEGIN\n  DECLARE v_id BIGINT;\n";
    body += "  SELECT MIN(ID) INTO v_id FROM wp_posts WHERE post_status = '" +
            std::string(random.chance(50) ? "trash" : "auto-draft") + "';\n";
    if (random.chance(50)) {
        body +=
            "  CASE WHEN v_id IS NULL THEN SET p_done = 0;\n  ELSE DELETE FROM wp_postmeta WHERE post_id = v_id;\n"
            "  END CASE;\n";
    } else {
        body +=
            "  IF v_id IS NOT NULL THEN\n    DELETE FROM wp_postmeta WHERE meta_key LIKE '\\_edit\\_%';\n"
            "  END IF;\n";
    }
    if (random.chance(30)) body += "  -- " + words(random, 3) + "\n";
    body += "  UPDATE wp_options SET option_value = 'It\\'s done' WHERE option_name = 'tidy_" + std::to_string(id) +
            "';\nEND";
    return body;
}

// Routine text alone, as the dump tool writes it with --routines and no rows: COUNT stored
// procedures, each with its own character set and SQL mode set around it, its body under
// DELIMITER ;;. Nothing in it holds an address.
void generateRoutines(const fs::path& file, std::uint64_t count) {
    std::ofstream out(file, std::ios::binary);
    Random random(0x5eed0006);
    out << "-- dump of routines for benchmarks\n"
           "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
           "/*!40101 SET NAMES utf8mb4 */;\n"
           "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\n"
           "--\n-- Dumping routines for database 'wordpress'\n--\n";
    std::string text;
    for (std::uint64_t id = 1; id <= count; ++id) {
        const std::string name = "`wp_tidy_" + std::to_string(id) + "`";
        text = "/*!50003 DROP PROCEDURE IF EXISTS " + name + " */;\n";
        text +=
            "/*!50003 SET @saved_cs_client      = @@character_set_client */ ;\n"
            "/*!50003 SET @saved_cs_results     = @@character_set_results */ ;\n"
            "/*!50003 SET @saved_col_connection = @@collation_connection */ ;\n"
            "/*!50003 SET character_set_client  = utf8mb4 */ ;\n"
            "/*!50003 SET character_set_results = utf8mb4 */ ;\n"
            "/*!50003 SET collation_connection  = utf8mb4_0900_ai_ci */ ;\n"
            "/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;\n"
            "/*!50003 SET sql_mode              = "
            "'ONLY_FULL_GROUP_BY,STRICT_TRANS_TABLES,NO_ZERO_IN_DATE,NO_ZERO_DATE,ERROR_FOR_DIVISION_BY_ZERO,"
            "NO_ENGINE_SUBSTITUTION' */ ;\n"
            "DELIMITER ;;\n";
        text += "CREATE DEFINER=`wordpress`@`%` PROCEDURE " + name + "(IN p_limit INT, OUT p_done INT)\n";
        text += procedureBody(random, id) + " ;;\n";
        text +=
            "DELIMITER ;\n"
            "/*!50003 SET sql_mode              = @saved_sql_mode */ ;\n"
            "/*!50003 SET character_set_client  = @saved_cs_client */ ;\n"
            "/*!50003 SET character_set_results = @saved_cs_results */ ;\n"
            "/*!50003 SET collation_connection  = @saved_col_connection */ ;\n";
        out << text;
    }
    out << "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n"
           "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;\n-- end\n";
}

// One INSERT of one serialized value of about `mebibytes` over lines of 40-120 bytes written
// with raw line feeds, some holding the old address; a row before and after it.
void generateLongValue(const fs::path& file, std::uint64_t mebibytes) {
    std::ofstream out(file, std::ios::binary);
    Random random(0x5eed0005);
    std::string text;
    while (text.size() < (mebibytes << 20)) {
        text += random.chance(10) ? std::string(kOldAddress) + "/page/" + std::to_string(text.size()) + " " : "";
        text += words(random, 5 + random.below(12)) + "\n";
    }
    out << "INSERT INTO `wp_postmeta` VALUES (1,1,'_before','" << kOldAddress << "'),(2,1,'_long','"
        << sqlEscaped("a:1:{s:4:\"text\";" + serializedString(text) + "}", true) << "'),(3,1,'_after','" << kOldAddress
        << "');\n";
}

void writeBytes(const fs::path& file, std::uint64_t size, Random& random, bool text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::string block(65536, '\0');
    while (size > 0) {
        if (text) {
            block.clear();
            while (block.size() < 65536) block += words(random, 12) + "\n";
        } else {
            for (std::size_t i = 0; i < block.size(); i += 8) {
                const std::uint64_t r = random.next();
                std::copy_n(reinterpret_cast<const char*>(&r), 8, block.data() + i);
            }
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, 65536));
        out.write(block.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
}

// A wp-content-like layout: a few hundred folders under themes, plugins and uploads.
fs::path spreadPath(const fs::path& root, std::uint64_t index, const char* extension) {
    static const char* const scopes[] = {"themes", "plugins", "uploads"};
    return root / scopes[index % 3] / ("d" + std::to_string(index % 97)) / ("s" + std::to_string(index % 13)) /
           ("f" + std::to_string(index) + extension);
}

void generateTree(const fs::path& root, std::uint64_t small, std::uint64_t big, std::uint64_t bigMiB) {
    Random random(0x5eed0002);
    for (std::uint64_t i = 0; i < small; ++i) {
        writeBytes(spreadPath(root, i, ".bin"), 1024 + random.below(63 * 1024 + 1), random, false);
    }
    for (std::uint64_t i = 0; i < big; ++i) {
        writeBytes(root / "uploads" / "big" / ("video" + std::to_string(i) + ".mp4"), bigMiB << 20, random, false);
    }
}

void generateMixed(const fs::path& root, std::uint64_t count) {
    Random random(0x5eed0003);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (random.chance(70)) {
            writeBytes(spreadPath(root, i, ".php"), 200 + random.below(30 * 1024), random, true);
        } else {
            writeBytes(spreadPath(root, i, ".jpg"), 20 * 1024 + random.below(300 * 1024), random, false);
        }
    }
}

// COUNT text files of 200 B to 19 KiB (about 190 MB for 20,000), all of them for
// deflate batches.
void generateText(const fs::path& root, std::uint64_t count) {
    Random random(0x5eed0004);
    for (std::uint64_t i = 0; i < count; ++i)
        writeBytes(spreadPath(root, i, ".php"), 200 + random.below(19 * 1024), random, true);
}

std::vector<std::string> relativeFiles(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).generic_string());
    }
    return files;
}

void bundleWrite(const fs::path& root, const fs::path& bundle, const std::string& suffix = {}) {
    qvrn::BundleWriter writer(bundle, false);
    for (const std::string& relative : relativeFiles(root)) {
        if (relative.ends_with(suffix)) writer.add(relative, root / relative);
    }
    writer.close();
}

void bundleRead(const fs::path& bundle, const fs::path& destination) {
    const qvrn::RootFolder root(destination, true);
    qvrn::BundleReader reader(bundle, std::uint64_t{1} << 40);
    while (auto header = reader.nextHeader()) {
        if (!qvrn::isSafeRelativePath(header->path, destination.string())) throw std::runtime_error("unsafe path");
        root.createParentFolders(header->path);
        const qvrn::UniqueFd file = root.createFile(header->path);
        reader.copyData(*header, file.get());
    }
    reader.close();
}

// One thread as gzip does, or blocks deflated on `threads` threads (0: every core).
void gzipFile(const fs::path& input, const fs::path& output, int level, std::optional<unsigned> threads) {
    const qvrn::UniqueFd in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    const qvrn::UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!in || !out) throw std::runtime_error("cannot open files");
    if (threads) {
        qvrn::ParallelGzip::compress(in.get(), out.get(), level, *threads);
    } else {
        qvrn::gzipStream(in.get(), out.get(), level);
    }
}

// Forwards loopback connections to the fake plugin server and counts the signed requests
// that pass (each carries one nonce header), since the server's own request log of a
// push by chunks holds every body and is too large to fetch.
class CountingProxy {
public:
    explicit CountingProxy(int targetPort) : targetPort_(targetPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 64) != 0) {
            throw std::runtime_error("proxy: cannot listen");
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~CountingProxy() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        acceptor_.join();
        for (auto& worker : workers_) worker.join();
    }
    int port() const { return port_; }
    std::size_t requests() const { return requests_; }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    void acceptLoop() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = loopback(targetPort_);
            if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            // Without this, small writes wait for delayed acknowledgements at every request.
            const int on = 1;
            ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            workers_.emplace_back([this, client, server] { relay(client, server); });
        }
    }

    void relay(int client, int server) {
        static constexpr std::string_view marker = "\r\nX-QVRN-Nonce:";
        std::string tail;
        std::vector<char> buffer(1 << 16);
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        for (bool open = true; open;) {
            if (::poll(fds, 2, -1) < 0) break;
            for (int i = 0; i < 2 && open; ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
                if (got <= 0) {
                    open = false;
                    break;
                }
                if (i == 0) {
                    // The marker may straddle two reads: keep the end of the previous one.
                    std::string window = tail + std::string(buffer.data(), static_cast<std::size_t>(got));
                    for (std::size_t at = window.find(marker); at != std::string::npos;
                         at = window.find(marker, at + 1)) {
                        ++requests_;
                    }
                    tail = window.substr(window.size() - std::min(window.size(), marker.size() - 1));
                }
                if (!writeAll(fds[1 - i].fd, buffer.data(), static_cast<std::size_t>(got))) open = false;
            }
        }
        ::close(client);
        ::close(server);
    }

    static bool writeAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t put = ::send(fd, data, size, MSG_NOSIGNAL);
            if (put <= 0) return false;
            data += put;
            size -= static_cast<std::size_t>(put);
        }
        return true;
    }

    int targetPort_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<std::size_t> requests_{0};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

void manifest(const fs::path& root, unsigned threads) {
    std::cout << qvrn::LocalManifest::build(root, {}, threads).size() << " files\n";
}

void hash(const fs::path& file) {
    const std::string digest = qvrn::LocalManifest::hashFile(file);
    if (digest.empty()) throw std::runtime_error("cannot read " + file.string());
    std::cout << digest << "\n";
}

double cpuSeconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds of this process's children (the fake plugin server), read from /proc while
// they run.
double childrenCpuSeconds() {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    const std::string self = std::to_string(::getpid());
    double total = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        // Fields after the command's closing parenthesis: state ppid ... utime(14) stime(15).
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::vector<std::string> values;
        for (std::string field; fields >> field && values.size() < 13;) values.push_back(field);
        if (values.size() < 13 || values[1] != self) continue;
        total += static_cast<double>(std::stoull(values[11]) + std::stoull(values[12])) / static_cast<double>(ticks);
    }
    return total;
}

long maxRssKiB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Pushes `tree` to, or pulls it from, a fresh fake plugin server that offers bundles or
// only chunks, and writes "seconds requests client-cpu-seconds client-max-rss-KiB" of the
// transfer alone (the server's start and the copy of its files are not counted).
void transfer(const std::string& direction, const std::string& mode, const fs::path& tree, const fs::path& figures) {
    qvrn::test::FakePluginServer server;
    nlohmann::json verify = {{"status", "ok"}, {"wp_version", "6.5"}, {"site_url", "x"}, {"plugin_version", "1.0"}};
    if (mode == "bundle") {
        verify["max_upload"] = 64 << 20;
        verify["capabilities"] = {{"archive", true}};
    } else if (mode != "chunk") {
        throw std::invalid_argument("mode is bundle or chunk");
    }
    server.setVerifyResponse(verify);
    const fs::path local = server.stateFolder() / "local-wp-content";
    if (direction == "pull") {
        fs::copy(tree, server.wpContent(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::create_directories(local);
    } else if (direction != "push") {
        throw std::invalid_argument("direction is push or pull");
    }
    qvrn::SyncClientOptions options;
    options.diagnostics = [](const std::string&) {};
    CountingProxy proxy(server.httpPort());
    const qvrn::SyncClient client("http://127.0.0.1:" + std::to_string(proxy.port()), server.apiKey(), options);
    qvrn::SyncProgress progress;
    qvrn::FileSync sync(client, progress);
    const std::vector<std::string> scopes = {"themes", "plugins", "uploads"};

    const double cpuBefore = cpuSeconds();
    const double serverBefore = childrenCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (direction == "push") {
        sync.pushFrom(tree, scopes, false);
    } else {
        sync.pullInto(local, scopes, false);
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    const double cpu = cpuSeconds() - cpuBefore;
    const double serverCpu = childrenCpuSeconds() - serverBefore;
    std::ofstream(figures, std::ios::app)
        << wall.count() << " " << proxy.requests() << " " << cpu << " " << maxRssKiB() << " " << serverCpu << "\n";
}

// A fresh fake plugin server that serves `dump` uncompressed as the remote database, and a
// local site to pull it into.
struct DumpServer {
    explicit DumpServer(const fs::path& dump) {
        server.configure({{"dump_gzip", false}});
        fs::copy_file(dump, server.dumpFile(), fs::copy_options::overwrite_existing);
    }

    qvrn::test::FakePluginServer server;
    qvrn::Site site = qvrn::Site::make("Bench", qvrn::PHPVersion::php83, qvrn::WebServer::apache, 8080, 8443, 33060);
};

qvrn::SyncClientOptions quietClientOptions() {
    qvrn::SyncClientOptions options;
    options.diagnostics = [](const std::string&) {};
    return options;
}

// Pulls `dump` (plain SQL) as the remote database through a DumpServer into its site, and
// writes "seconds client-cpu-seconds" of the pull alone: download, rewrite, the client-command
// scan and the read of the import, with the files the pull makes and removes. The site's
// database is on a real server behind the tests' fake docker, which answers each of the
// swap's questions as the server would, whatever it asks; only the import itself, the one
// client run in batch mode, is read and thrown away in front of it, so that the figure is
// the client's and not the server's.
void databasePull(const fs::path& dump, const fs::path& figures) {
    const qvrn::test::TestEnvironment env;
    qvrn::Paths::setCurrent(env.paths());
    DumpServer remote(dump);
    fs::create_directories(remote.site.path());
    env.startProject(remote.site.composeProjectName());
    const fs::path discarded = env.root() / "import-discarded";
    const fs::path stub = env.root() / "docker-without-import";
    std::ofstream(stub) << "#!/bin/sh\n"
                           "case \" $* \" in\n"
                           "  *\" --batch \"*) cat >/dev/null && : >"
                        << qvrn::DockerCLI::shellQuote(discarded.string())
                        << " ;;\n"
                           "  *) exec "
                        << qvrn::DockerCLI::shellQuote(env.dockerPath())
                        << " \"$@\" ;;\n"
                           "esac\n";
    fs::permissions(stub, fs::perms::owner_all);
    qvrn::ShellRunner runner("/bin/sh", {"-c"});
    qvrn::DockerCLI docker(runner, stub.string(), "");
    qvrn::SyncClient client(remote.server.remoteUrl(), remote.server.apiKey(), quietClientOptions());
    qvrn::SyncProgress progress;
    qvrn::DatabaseSync sync(client, progress, docker);

    const double cpuBefore = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    sync.pull(remote.site, remote.server.remoteUrl());
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    const double cpu = cpuSeconds() - cpuBefore;
    // Otherwise the server imported the dump, and the figure is not the client's.
    if (!fs::exists(discarded)) throw std::runtime_error("the pull's import was not the client run in batch mode");
    std::ofstream(figures, std::ios::app) << wall.count() << " " << cpu << "\n";
}

// A dump of two tables of 100 rows and `objects` triggers, views, procedures and functions,
// a quarter of each.
std::string objectsDump(std::size_t objects) {
    std::string dump;
    for (const std::string table : {"wp_a", "wp_b"}) {
        dump += "DROP TABLE IF EXISTS `" + table + "`;\nCREATE TABLE `" + table +
                "` (`id` int NOT NULL, `v` text, PRIMARY KEY (`id`));\n";
        for (int row = 1; row <= 100; ++row) {
            dump += "INSERT INTO `" + table + "` VALUES (" + std::to_string(row) + ",'value');\n";
        }
    }
    for (std::size_t object = 0; object < objects; ++object) {
        const std::string n = std::to_string(object);
        switch (object % 4) {
        case 0:
            dump += "CREATE TRIGGER `wp_a_t" + n +
                    "` BEFORE INSERT ON `wp_a` FOR EACH ROW SET NEW.v = CONCAT(NEW.v, '" + n + "');\n";
            break;
        case 1: dump += "CREATE VIEW `wp_v" + n + "` AS SELECT `id` FROM `wp_a` WHERE `id` > " + n + ";\n"; break;
        case 2: dump += "CREATE PROCEDURE `wp_p" + n + "`(IN a int) SELECT a + " + n + ";\n"; break;
        default: dump += "CREATE FUNCTION `wp_f" + n + "`(a int) RETURNS int DETERMINISTIC RETURN a + " + n + ";\n";
        }
    }
    return dump;
}

// Pulls objectsDump(objects) `pulls` times into one site whose database is on a real server
// behind the tests' fake docker, as the tests' pulls run, and prints each pull's seconds:
// what the swap's client runs cost, beside the same pull without objects.
void databasePullObjects(std::size_t objects, std::uint64_t pulls) {
    const qvrn::test::TestEnvironment env;
    qvrn::Paths::setCurrent(env.paths());
    const qvrn::Site site =
        qvrn::Site::make("Bench", qvrn::PHPVersion::php83, qvrn::WebServer::apache, 8080, 8443, 33060);
    fs::create_directories(site.path());
    env.startProject(site.composeProjectName());
    qvrn::test::FakePluginServer server;
    server.configure({{"dump_gzip", false}});
    server.setDump(objectsDump(objects));
    qvrn::ShellRunner runner("/bin/sh", {"-c"});
    qvrn::DockerCLI docker(runner, env.dockerPath(), "");
    qvrn::SyncClient client(server.remoteUrl(), server.apiKey(), quietClientOptions());
    for (std::uint64_t pull = 0; pull < pulls; ++pull) {
        qvrn::SyncProgress progress;
        const auto start = std::chrono::steady_clock::now();
        qvrn::DatabaseSync(client, progress, docker).pull(site, server.remoteUrl());
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        std::cout << wall.count() << "\n";
    }
}

// The parts of databasePull one at a time, each timed alone: the download of `dump` to a
// file, the rewrite of the remote address (absent from the generated dump, as in the pull)
// into a scratch file, and the client-command scan of the download. Writes
// "download-seconds cpu rewrite-seconds cpu scan-seconds cpu".
void databasePullParts(const fs::path& dump, const fs::path& figures) {
    DumpServer remote(dump);
    const qvrn::SyncClient client(remote.server.remoteUrl(), remote.server.apiKey(), quietClientOptions());
    std::ostringstream line;
    const auto timed = [&line](const std::function<void()>& part) {
        const double cpuBefore = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        part();
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        line << (line.tellp() > 0 ? " " : "") << wall.count() << " " << cpuSeconds() - cpuBefore;
    };
    std::optional<qvrn::ScopedTempPath> download;
    timed([&] { download.emplace(client.exportDatabaseToFile("all")); });
    const qvrn::ScopedTempPath rewritten(qvrn::createTempFile("qvrn-bench-import.sql"));
    timed([&] {
        qvrn::SearchReplace::replaceURLInDumpFile(download->path(), rewritten.path(), remote.server.remoteUrl(),
                                                  remote.site.localURL(), qvrn::SearchReplace::Output::scratch);
    });
    timed([&] {
        if (qvrn::SqlClientCommandScanner::scanFile(download->path()).clientCommand)
            throw std::runtime_error("the dump holds a client command");
    });
    std::ofstream(figures, std::ios::app) << line.str() << "\n";
}

void rewriteOnOneThread(const fs::path& input, const fs::path& output, const std::string& from, const std::string& to) {
    const qvrn::UniqueFd in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    const qvrn::UniqueFd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!in || !out) throw std::runtime_error("cannot open " + input.string() + " or " + output.string());
    qvrn::DumpRewriteStream stream(
        from, to, [&](std::string_view bytes) { qvrn::writeFully(out.get(), bytes, output.string()); });
    std::string buffer(1u << 20, '\0');
    for (ssize_t got; (got = qvrn::readRetrying(in.get(), buffer.data(), buffer.size())) != 0;) {
        if (got < 0) qvrn::throwErrno(input.string());
        stream.write(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    stream.finish();
}

std::uint64_t number(const std::string& text) { return std::stoull(text); }

std::uint64_t tokenize(const fs::path& file) {
    const qvrn::UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throw std::runtime_error("cannot open " + file.string());
    enum class State : std::uint8_t { code, quoted, escape, dash, lineComment, slash, comment, star };
    State state = State::code;
    char quote = 0;
    std::uint64_t statements = 0;
    std::string buffer(1u << 16, '\0');
    for (ssize_t got; (got = qvrn::readRetrying(in.get(), buffer.data(), buffer.size())) != 0;) {
        if (got < 0) qvrn::throwErrno(file.string());
        for (const char c : std::string_view(buffer.data(), static_cast<std::size_t>(got))) {
            switch (state) {
            case State::dash:
                if (c == '-') {
                    state = State::lineComment;
                    break;
                }
                state = State::code;
                [[fallthrough]];
            case State::code:
                if (c == '\'' || c == '"' || c == '`') {
                    quote = c;
                    state = State::quoted;
                } else if (c == ';') {
                    ++statements;
                } else if (c == '#') {
                    state = State::lineComment;
                } else if (c == '-') {
                    state = State::dash;
                } else if (c == '/') {
                    state = State::slash;
                }
                break;
            case State::quoted:
                if (c == quote) {
                    state = State::code;
                } else if (c == '\\' && quote != '`') {
                    state = State::escape;
                }
                break;
            case State::escape: state = State::quoted; break;
            case State::lineComment:
                if (c == '\n') state = State::code;
                break;
            case State::slash: state = c == '*' ? State::comment : State::code; break;
            case State::comment:
                if (c == '*') state = State::star;
                break;
            case State::star: state = c == '/' ? State::code : c == '*' ? State::star : State::comment; break;
            }
        }
    }
    return statements;
}

int usage() {
    std::cerr << "usage: qvrn_bench_tool "
                 "gen-dump|gen-dump-lines|gen-long-value|gen-routines|gen-tree|gen-mixed|rewrite|rewrite-scratch|"
                 "rewrite-1|bundle-"
                 "write|bundle-read|"
                 "gzip|gzip-parallel|manifest|"
                 "hash|scan|tokenize|push|pull|db-pull|db-pull-parts|db-pull-objects ...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    const std::string& command = args[0];
    const auto need = [&](std::size_t count) {
        if (args.size() != count + 1)
            throw std::invalid_argument(command + " takes " + std::to_string(count) + " arguments");
    };
    const std::map<std::string, std::function<void()>> commands = {
        {"gen-dump",
         [&] {
             need(2);
             generateDump(args[1], number(args[2]));
         }},
        {"gen-dump-lines",
         [&] {
             need(2);
             generateDump(args[1], number(args[2]), true);
         }},
        {"gen-long-value",
         [&] {
             need(2);
             generateLongValue(args[1], number(args[2]));
         }},
        {"gen-routines",
         [&] {
             need(2);
             generateRoutines(args[1], number(args[2]));
         }},
        {"gen-tree",
         [&] {
             need(4);
             generateTree(args[1], number(args[2]), number(args[3]), number(args[4]));
         }},
        {"gen-mixed",
         [&] {
             need(2);
             generateMixed(args[1], number(args[2]));
         }},
        {"gen-text",
         [&] {
             need(2);
             generateText(args[1], number(args[2]));
         }},
        {"rewrite",
         [&] {
             need(4);
             qvrn::SearchReplace::replaceURLInDumpFile(args[1], args[2], args[3], args[4]);
         }},
        {"rewrite-scratch",
         [&] {
             need(4);
             qvrn::SearchReplace::replaceURLInDumpFile(args[1], args[2], args[3], args[4],
                                                       qvrn::SearchReplace::Output::scratch);
         }},
        {"rewrite-1",
         [&] {
             need(4);
             rewriteOnOneThread(args[1], args[2], args[3], args[4]);
         }},
        {"bundle-write",
         [&] {
             need(2);
             bundleWrite(args[1], args[2]);
         }},
        {"bundle-write-only",
         [&] {
             need(3);
             bundleWrite(args[1], args[2], args[3]);
         }},
        {"bundle-read",
         [&] {
             need(2);
             bundleRead(args[1], args[2]);
         }},
        {"gzip",
         [&] {
             need(3);
             gzipFile(args[1], args[2], static_cast<int>(number(args[3])), std::nullopt);
         }},
        {"gzip-parallel",
         [&] {
             need(4);
             gzipFile(args[1], args[2], static_cast<int>(number(args[3])), static_cast<unsigned>(number(args[4])));
         }},
        {"manifest",
         [&] {
             need(2);
             manifest(args[1], static_cast<unsigned>(number(args[2])));
         }},
        {"scan",
         [&] {
             need(1);
             const auto findings = qvrn::SqlClientCommandScanner::scanFile(args[1]);
             if (findings.clientCommand || findings.otherDatabase) std::exit(1);
         }},
        {"tokenize",
         [&] {
             need(1);
             std::cout << tokenize(args[1]) << " statements\n";
         }},
        {"hash",
         [&] {
             need(1);
             hash(args[1]);
         }},
        {"push",
         [&] {
             need(3);
             transfer("push", args[1], args[2], args[3]);
         }},
        {"pull",
         [&] {
             need(3);
             transfer("pull", args[1], args[2], args[3]);
         }},
        {"db-pull",
         [&] {
             need(2);
             databasePull(args[1], args[2]);
         }},
        {"db-pull-parts",
         [&] {
             need(2);
             databasePullParts(args[1], args[2]);
         }},
        {"db-pull-objects",
         [&] {
             need(2);
             databasePullObjects(number(args[1]), number(args[2]));
         }},
        {"push-pull-check", [&] { need(0); }},
    };
    const auto found = commands.find(command);
    if (found == commands.end()) return usage();
    try {
        found->second();
    } catch (const std::exception& error) {
        std::cerr << command << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}
