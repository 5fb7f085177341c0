/*
 * Routes termination signals through a self-pipe. The handler writes each signal's number as one
 * byte to a non-blocking pipe, and a socket notifier on the read end emits received() once per
 * byte from the event loop. The write end is a global so that the handler can reach it without the
 * object.
 */
#include "runtime/TerminationSignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace qvrn {

namespace {

constexpr std::array<int, 3> handledSignals{SIGTERM, SIGINT, SIGHUP};

// It stays -1 until the pipe exists.
volatile sig_atomic_t writeEnd = -1;

void onSignal(int number) {
    // write() may change errno under the interrupted code, so the handler restores it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds enough news; the byte may be dropped.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = savedErrno;
}

void setHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupted instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : handledSignals) ::sigaction(number, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    int ends[2];
    // Without a pipe, no handler is installed, readEnd_ stays -1 and the default handling remains.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readEnd_ = ends[0];
    writeEnd = ends[1];
    notifier_ = new QSocketNotifier(readEnd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    setHandler(onSignal);
}

TerminationSignals::~TerminationSignals() {
    if (readEnd_ < 0) return;
    // The default handling returns before the pipe closes, so no handler writes to a closed
    // descriptor.
    setHandler(SIG_DFL);
    ::close(writeEnd);
    writeEnd = -1;
    ::close(readEnd_);
}

void TerminationSignals::readPipe() {
    unsigned char bytes[16];
    for (;;) {
        // The loop drains until the non-blocking read returns nothing or fails, so bytes from
        // several signals are handled in one activation.
        const ssize_t n = ::read(readEnd_, bytes, sizeof bytes);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) emit received(bytes[i]);
    }
}

}  // namespace qvrn
