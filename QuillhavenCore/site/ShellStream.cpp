/*
 * Wraps a ProcessStream as text chunks; a null process makes every call a no-op, and both shutdown
 * and destruction end the child.
 */
#include "site/ShellStream.h"

#include "platform/Process.h"
#include "platform/ProcessRecord.h"
#include "platform/Utf8.h"

namespace qvrn {

ShellStream::ShellStream(std::unique_ptr<ProcessStream> process, std::stop_token shutdown)
    : process_(std::move(process)) {
    if (process_ && shutdown.stop_possible()) {
        // Only when there is a child and a token that can stop; an already requested shutdown
        // cancels at once.
        onShutDown_ = std::make_unique<std::stop_callback<std::function<void()>>>(
            std::move(shutdown), std::function<void()>([this] { cancel(); }));
    }
}

ShellStream::~ShellStream() {
    // Removed first so no shutdown callback can reach the process while it is destroyed; pid is
    // read before the reset.
    onShutDown_.reset();
    if (!process_) return;
    const pid_t pid = process_->pid();
    process_.reset();  // ends and reaps the child
    if (record_) record_->remove(pid);
}

void ShellStream::recordIn(std::shared_ptr<ProcessRecord> record) {
    if (!process_ || !record) return;
    record_ = std::move(record);
    record_->add(process_->pid());
}

std::optional<std::string> ShellStream::next() {
    if (!process_) {
        return std::nullopt;
    }
    while (auto chunk = process_->next()) {
        if (isValidUtf8(*chunk)) {
            return chunk;
        }
    }
    return std::nullopt;
}

void ShellStream::cancel() {
    if (process_) {
        process_->cancel();
    }
}

}  // namespace qvrn
