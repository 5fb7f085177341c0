/*
 * Starts child processes with posix_spawn and talks to them through pipes. runProcess feeds
 * standard input and drains stdout and stderr in one poll loop, which also watches a pidfd for the
 * exit and an eventfd written by the stop token, then reaps the child. ProcessStream reads the
 * merged output as chunks holding only complete UTF-8 characters. Its cancel() wakes next()
 * through an eventfd, and its destructor escalates from SIGTERM to SIGKILL before reaping. In
 * both, a reaped pid is never signalled again, because the number may already belong to another
 * process.
 */
#include "platform/Process.h"

#include "platform/FdIo.h"
#include "platform/UniqueFd.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qvrn {

namespace {

// Size of the stack buffers in drain() and next(), and of each piece read from an input file.
constexpr std::size_t readChunkSize = 64 * 1024;
// Time between SIGTERM and SIGKILL, both for a stop request in runProcess and in the ProcessStream
// destructor.
constexpr auto killGrace = std::chrono::seconds(2);

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// The message joins `what` with the strerror text, and the raw error number stays available
// through errorNumber().
[[noreturn]] void throwStartError(const std::string& what, int error) {
    throw ProcessStartError(what + ": " + std::strerror(error), error);
}

Pipe makePipe() {
    int fds[2];
    // Both ends are close-on-exec, so a child only gets the descriptors that spawnChild copies
    // onto 0, 1 and 2.
    if (::pipe2(fds, O_CLOEXEC) != 0) throwStartError("Cannot create a pipe", errno);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

UniqueFd openOrThrow(const std::filesystem::path& path, int flags, const char* what) {
    // The 0600 mode only matters when O_CREAT actually creates the file.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) throwStartError(std::string(what) + " " + path.string(), errno);
    return UniqueFd(fd);
}

// Emptied without O_TRUNC: ext4 writes a file truncated that way back to the disk when it
// is closed, and the output is often a temporary file made empty moments before.
UniqueFd openEmptied(const std::filesystem::path& path) {
    UniqueFd fd = openOrThrow(path, O_WRONLY | O_CREAT, "Cannot create output file");
    struct stat info {};
    // ftruncate runs only when the file already has content, and a failing fstat is reported the
    // same way as a failing truncate.
    if (::fstat(fd.get(), &info) != 0 || (info.st_size != 0 && ::ftruncate(fd.get(), 0) != 0)) {
        throwStartError("Cannot create output file " + path.string(), errno);
    }
    return fd;
}

void setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Copies each NAME=value entry of environ whose name is not overridden, then appends the additions
// in the map's sorted order. An entry without '=' takes its whole text as its name.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& additions) {
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const auto equals = text.find('=');
        const std::string name(text.substr(0, equals));
        if (!additions.contains(name)) result.emplace_back(text);
    }
    for (const auto& [name, value] : additions) result.push_back(name + "=" + value);
    return result;
}

// The pointers point into the strings' own buffers, so `strings` must outlive the result and must
// not be changed. The trailing nullptr ends the array, as posix_spawn requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// Starts the child with the given descriptors as its 0, 1 and 2 and nothing else open.
pid_t spawnChild(const ProcessSpec& spec, int in, int out, int err) {
    // Runs first, so that descriptors 0-2 exist and SIGPIPE is ignored before any child starts.
    prepareProcessEnvironment();
    if (spec.executable.empty() || spec.executable.front() != '/') {
        throw ProcessStartError("Not an absolute executable path: " + spec.executable, EINVAL);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    struct Cleanup {
        posix_spawn_file_actions_t* actions;
        posix_spawnattr_t* attributes;
        ~Cleanup() {
            posix_spawn_file_actions_destroy(actions);
            posix_spawnattr_destroy(attributes);
        }
    } cleanup{&actions, &attributes};

    // The copies are made before closefrom(3), so source descriptors numbered 3 or above are
    // closed only after they have been copied onto 0-2.
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (spec.workingDirectory) {
        posix_spawn_file_actions_addchdir_np(&actions, spec.workingDirectory->c_str());
    }

    // The child starts with default signal dispositions and an empty mask, whatever ours are.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // argv[0] is the executable path itself, followed by spec.arguments.
    std::vector<std::string> argv{spec.executable};
    argv.insert(argv.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<std::string> env = mergedEnvironment(spec.environment);
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(env);

    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, so rc is what gets reported.
    const int rc =
        ::posix_spawn(&pid, spec.executable.c_str(), &actions, &attributes, argvPointers.data(), envPointers.data());
    if (rc != 0) {
        std::string what = "Cannot start " + spec.executable;
        if (spec.workingDirectory) what += " in " + spec.workingDirectory->string();
        throwStartError(what, rc);
    }
    return pid;
}

// A child that called exit(3) gives 3, and one killed by SIGKILL gives 9, so an exit code and a
// signal number can look the same. Any other status gives -1.
int exitCodeFromStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return -1;
}

UniqueFd openPidFd(pid_t pid) {
    // On failure the descriptor is left invalid, and runProcess then checks for the exit every 50
    // ms instead of waiting on the pidfd.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return UniqueFd(fd < 0 ? -1 : static_cast<int>(fd));
}

bool childHasExited(pid_t pid, int& status) {
    const pid_t rc = ::waitpid(pid, &status, WNOHANG);
    // ECHILD counts as exited, so the loop cannot wait forever for a child it can no longer reap;
    // `status` is then left as it was.
    return rc == pid || (rc < 0 && errno == ECHILD);
}

// Appends what is available on the non-blocking `fd` to `sink`, up to `limit` bytes in
// all (the rest is dropped); returns false at end of file.
bool drain(int fd, std::string& sink, std::size_t limit = SIZE_MAX) {
    // Bytes past `limit` are still read and thrown away, so the child never blocks on a full pipe.
    // With limit 100, a sink of 90 and 30 bytes read, 10 are kept. EAGAIN returns true (nothing
    // more for now), while end of file or any other error returns false.
    char buffer[readChunkSize];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            const std::size_t room = sink.size() < limit ? limit - sink.size() : 0;
            sink.append(buffer, std::min(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN;
    }
}

}  // namespace

void prepareProcessEnvironment() {
    static std::once_flag once;
    // call_once lets concurrent first callers wait for one run, and later calls do nothing.
    std::call_once(once, [] {
        for (int fd = 0; fd <= 2; ++fd) {
            // With fd 1 closed, the open below returns 1, so later opens cannot land on a standard
            // descriptor.
            if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
                // Opening fills the lowest free descriptor, which is this one.
                ::open("/dev/null", O_RDWR);
            }
        }
        ::signal(SIGPIPE, SIG_IGN);
    });
}

// Only an absolute shell path from the password entry is accepted.
std::string userLoginShell() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_shell &&
        result->pw_shell[0] == '/') {
        return result->pw_shell;
    }
    return "/bin/sh";
}

ProcessResult runProcess(const ProcessSpec& spec, std::stop_token stop) {
    UniqueFd input;
    UniqueFd inputWrite;
    std::string_view inputBytes;
    UniqueFd inputSource;  // pumped after the prefix
    std::string pumped;
    std::string readPiece;
    std::function<std::string(std::string_view, bool)> inputFilter;
    // A file with a prefix or a filter is pumped through a pipe by the loop below. A plain file
    // becomes the child's stdin directly, bytes go through a pipe, and everything else reads
    // /dev/null.
    if (const auto* file = std::get_if<StdinFile>(&spec.input); file && (!file->prefix.empty() || file->filter)) {
        inputSource = openOrThrow(file->path, O_RDONLY, "Cannot open input file");
        Pipe pipe = makePipe();
        input = std::move(pipe.read);
        inputWrite = std::move(pipe.write);
        inputBytes = file->prefix;
        inputFilter = file->filter;
        // The write end is non-blocking, so a full pipe makes write() return early instead of
        // stalling the output draining.
        setNonBlocking(inputWrite.get());
    } else if (file) {
        input = openOrThrow(file->path, O_RDONLY, "Cannot open input file");
    } else if (const auto* bytes = std::get_if<StdinBytes>(&spec.input)) {
        Pipe pipe = makePipe();
        input = std::move(pipe.read);
        inputWrite = std::move(pipe.write);
        inputBytes = bytes->bytes;
        setNonBlocking(inputWrite.get());
    } else {
        input = openOrThrow("/dev/null", O_RDONLY, "Cannot open");
    }

    UniqueFd outFile;
    Pipe outPipe;
    if (spec.stdoutFile) {
        outFile = openEmptied(*spec.stdoutFile);
    } else {
        outPipe = makePipe();
    }
    Pipe errPipe = makePipe();

    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const pid_t pid = spawnChild(spec, input.get(), outFile ? outFile.get() : outPipe.write.get(), errPipe.write.get());
    // The parent's copies of the child's ends are closed here. Without this, the out and err pipes
    // would never report end of file and the child would never see the end of its input.
    input.reset();
    outFile.reset();
    outPipe.write.reset();
    errPipe.write.reset();
    // With nothing to write, the pipe is closed at once, so the child reads end of file straight
    // away.
    if (inputBytes.empty() && !inputSource) inputWrite.reset();

    // The callback may run on another thread, or at once if stop was already requested. It only
    // signals the eventfd, and the loop does the killing.
    std::stop_callback onStop(stop, [&wake] {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
    });

    if (outPipe.read) setNonBlocking(outPipe.read.get());
    setNonBlocking(errPipe.read.get());
    UniqueFd pidFd = openPidFd(pid);
    ProcessResult result;
    int status = 0;
    bool exited = false;
    bool stopRequested = false;
    std::chrono::steady_clock::time_point terminatedAt;
    std::size_t written = 0;
    // What the child reads after the prefix, a piece at a time; empty once the file is done.
    // A filter may hold a piece back: the file is read on until there is something to write.
    // A file that cannot be read to its end must not look like a shorter one, nor may the
    // child read an end when the filter failed: either way the child is ended first (one
    // already reaped is left alone: its pid may be another's by now).
    const auto endChild = [&] {
        if (!exited) ::kill(pid, SIGKILL);
    };
    // Keeps reading until it has a non-empty piece or the file is done. At end of file the filter
    // is called with last=true for any bytes it held back. After a read error the source is closed
    // and an empty piece is returned.
    const auto nextPiece = [&]() -> std::string {
        try {
            std::string piece;
            while (piece.empty() && inputSource) {
                readPiece.resize(readChunkSize);
                const ssize_t got = readRetrying(inputSource.get(), readPiece.data(), readPiece.size());
                if (got < 0) endChild();
                if (got <= 0) {
                    inputSource.reset();
                    if (got == 0 && inputFilter) piece = inputFilter({}, true);
                } else {
                    readPiece.resize(static_cast<std::size_t>(got));
                    piece = inputFilter ? inputFilter(readPiece, false) : std::move(readPiece);
                }
            }
            return piece;
        } catch (...) {
            endChild();
            while (!exited && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            throw;
        }
    };

    // The loop runs while the child is unreaped or either output pipe is still open.
    while (!exited || outPipe.read || errPipe.read) {
        if (stopRequested && exited) break;  // grandchildren may hold the pipes; we are done
        // Room for at most five descriptors: stdout, stderr, the input pipe, the eventfd and the
        // pidfd.
        pollfd fds[5];
        nfds_t count = 0;
        const auto add = [&](int fd, short events) { fds[count++] = {fd, events, 0}; };
        if (outPipe.read) add(outPipe.read.get(), POLLIN);
        if (errPipe.read) add(errPipe.read.get(), POLLIN);
        if (inputWrite) add(inputWrite.get(), POLLOUT);
        // After a stop the eventfd is no longer watched, because it stays readable and would make
        // every poll return at once.
        if (wake && !stopRequested) add(wake.get(), POLLIN);
        if (pidFd && !exited) add(pidFd.get(), POLLIN);

        int timeout = -1;
        if (!pidFd && !exited) timeout = 50;  // no pidfd: look for the exit now and then
        if (stopRequested) timeout = 50;
        // Any poll failure other than EINTR leaves the loop, and the child is then reaped by the
        // blocking wait below.
        if (::poll(fds, count, timeout) < 0 && errno != EINTR) break;

        for (nfds_t i = 0; i < count; ++i) {
            const int fd = fds[i].fd;
            if (fds[i].revents == 0) continue;
            if (outPipe.read && fd == outPipe.read.get()) {
                if (!drain(fd, result.stdoutBytes)) outPipe.read.reset();
            } else if (errPipe.read && fd == errPipe.read.get()) {
                if (!drain(fd, result.stderrBytes, spec.stderrLimit)) errPipe.read.reset();
            } else if (inputWrite && fd == inputWrite.get()) {
                // With 10 bytes pending, 4 already written and a write that returns 6, `written`
                // reaches 10 and the next piece is fetched.
                const ssize_t n = ::write(fd, inputBytes.data() + written, inputBytes.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // An empty next piece means the file is done. `written` and the size are then both
                // 0, so the check below closes the pipe.
                if (written == inputBytes.size() && inputSource) {
                    pumped = nextPiece();
                    inputBytes = pumped;
                    written = 0;
                }
                // EPIPE here means the child closed its stdin. Since SIGPIPE is ignored, this
                // arrives as an error return instead of a signal.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == inputBytes.size()) {
                    inputWrite.reset();  // done, or the child stopped reading (EPIPE)
                }
            } else if (wake && fd == wake.get()) {
                // SIGTERM is sent once, and terminatedAt starts the grace period for the
                // escalation below.
                stopRequested = true;
                terminatedAt = std::chrono::steady_clock::now();
                ::kill(pid, SIGTERM);
            }
        }
        // Reaping is done only here; the pidfd merely wakes poll.
        if (!exited) exited = childHasExited(pid, status);
        // Once the grace period has passed, SIGKILL is sent again on every 50 ms pass until the
        // child is reaped.
        if (stopRequested && !exited && std::chrono::steady_clock::now() - terminatedAt > killGrace) {
            ::kill(pid, SIGKILL);
        }
    }
    if (!exited) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // If waitpid reported ECHILD, `status` is still 0 and the exit code reads 0.
    result.exitCode = exitCodeFromStatus(status);
    return result;
}

// Shared by next(), cancel(), exitCode() and the destructor, which may run on different threads.
struct ProcessStream::State {
    pid_t pid = -1;
    UniqueFd output;
    UniqueFd wake;
    std::string pending;  // bytes of a character not yet complete
    std::mutex mutex;  // guards reaped/exit so that no signal goes to a reused pid
    bool reaped = false;
    std::optional<int> exit;
    bool cancelled = false;
    bool ended = false;

    void signal(int number) {
        std::lock_guard lock(mutex);
        if (!reaped) ::kill(pid, number);
    }

    // Counts the child as reaped when waitpid returns its pid or fails, for example with ECHILD.
    // In the failure case `exit` stays empty.
    bool tryReap(int options) {
        std::lock_guard lock(mutex);
        if (reaped) return true;
        int status = 0;
        pid_t rc;
        do {
            rc = ::waitpid(pid, &status, options);
        } while (rc < 0 && errno == EINTR);
        if (rc == pid) {
            reaped = true;
            exit = exitCodeFromStatus(status);
        } else if (rc < 0) {
            reaped = true;
        }
        return reaped;
    }
};

std::unique_ptr<ProcessStream> ProcessStream::start(const ProcessSpec& spec) {
    UniqueFd input = openOrThrow("/dev/null", O_RDONLY, "Cannot open");
    Pipe pipe = makePipe();
    auto state = std::make_unique<State>();
    state->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // stdout and stderr share the same pipe write end, so their output arrives interleaved in one
    // stream, and stdin is /dev/null.
    state->pid = spawnChild(spec, input.get(), pipe.write.get(), pipe.write.get());
    state->output = std::move(pipe.read);
    return std::unique_ptr<ProcessStream>(new ProcessStream(std::move(state)));
}

ProcessStream::ProcessStream(std::unique_ptr<State> state) : state_(std::move(state)) {}

// A child not yet reaped gets SIGTERM and is polled every 10 ms for up to killGrace. It then gets
// SIGKILL and a blocking wait.
ProcessStream::~ProcessStream() {
    auto& s = *state_;
    if (s.tryReap(WNOHANG)) return;
    s.signal(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + killGrace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (s.tryReap(WNOHANG)) return;
        ::usleep(10'000);
    }
    s.signal(SIGKILL);
    s.tryReap(0);
}

// Waits on the output and the eventfd. When output ends, the child is reaped if it has already
// exited, and any incomplete bytes are returned as a final chunk. Otherwise only the complete
// UTF-8 prefix is returned: if a read ends two bytes into a three-byte character, those two bytes
// wait for the next read.
std::optional<std::string> ProcessStream::next() {
    auto& s = *state_;
    while (!s.ended) {
        pollfd fds[2] = {{s.output.get(), POLLIN, 0}, {s.wake.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The eventfd is never read, so it stays readable and every later call also stops at once.
        if (fds[1].revents != 0) break;  // cancelled

        char buffer[readChunkSize];
        const ssize_t n = ::read(s.output.get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            s.ended = true;
            // WNOHANG succeeds only if the child has already exited, so exitCode() may still be
            // empty after this.
            s.tryReap(WNOHANG);
            if (!s.pending.empty()) return std::exchange(s.pending, {});
            return std::nullopt;
        }
        s.pending.append(buffer, static_cast<std::size_t>(n));
        const std::size_t complete = utf8CompletePrefixLength(s.pending);
        if (complete == 0) continue;
        std::string chunk = s.pending.substr(0, complete);
        s.pending.erase(0, complete);
        return chunk;
    }
    s.ended = true;
    return std::nullopt;
}

void ProcessStream::cancel() {
    auto& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        // The flag, set under the mutex, turns repeated calls into no-ops. The eventfd write then
        // wakes a next() that is blocked in poll.
        if (s.cancelled) return;
        s.cancelled = true;
    }
    s.signal(SIGTERM);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(s.wake.get(), &one, sizeof one);
}

pid_t ProcessStream::pid() const { return state_->pid; }

std::optional<int> ProcessStream::exitCode() const {
    // Locked because tryReap on another thread may set `exit` at the same time.
    std::lock_guard lock(state_->mutex);
    return state_->exit;
}

}  // namespace qvrn
