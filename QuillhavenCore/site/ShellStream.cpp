#include "site/ShellStream.h"

#include "platform/Process.h"
#include "platform/Utf8.h"

namespace qvrn {

ShellStream::ShellStream(std::unique_ptr<ProcessStream> process) : process_(std::move(process)) {}

ShellStream::~ShellStream() = default;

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
