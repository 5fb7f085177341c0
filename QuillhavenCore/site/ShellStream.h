#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace qvrn {

class ProcessRecord;
class ProcessStream;

// The merged output of a running child as text chunks. A child that could not be started
// gives a stream that is empty from the start. Destroying the stream ends the child.
class ShellStream {
public:
    // `shutdown` cancels the stream when requested.
    explicit ShellStream(std::unique_ptr<ProcessStream> process, std::stop_token shutdown = {});
    ~ShellStream();
    ShellStream(const ShellStream&) = delete;
    ShellStream& operator=(const ShellStream&) = delete;

    // Blocks for the next chunk; nullopt once the output has ended or after cancel().
    // Chunks never split a character. A chunk that is not valid UTF-8 is skipped whole.
    std::optional<std::string> next();

    // Safe from any thread: ends the child and wakes a blocked next().
    void cancel();

    // Lists the child in `record` until it has ended, so that a run killed meanwhile leaves
    // it to the next run to end.
    void recordIn(std::shared_ptr<ProcessRecord> record);

private:
    std::unique_ptr<ProcessStream> process_;
    std::shared_ptr<ProcessRecord> record_;
    // Declared after process_ so that it is gone before the process is.
    std::unique_ptr<std::stop_callback<std::function<void()>>> onShutDown_;
};

}  // namespace qvrn
