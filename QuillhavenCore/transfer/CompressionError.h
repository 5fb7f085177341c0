#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace qvrn {

// A gzip step of a transfer that failed on this machine: a bundle that could not be
// compressed or inflated (an inflated bundle larger than its batch allows among them), or a
// database dump that could not be compressed. what() names the local step: the remote has
// no part in it. History entries written with older texts keep them.
class CompressionError : public std::runtime_error {
public:
    enum class Kind {
        gzipFailed,
        outputNotOpened,
        dumpNotCompressed,
    };

    static CompressionError gzipFailed(std::string detail);
    static CompressionError outputNotOpened(const std::filesystem::path& output);
    static CompressionError dumpNotCompressed();

    Kind kind() const { return kind_; }
    // What went wrong (gzipFailed) or the file that could not be opened (outputNotOpened);
    // empty for dumpNotCompressed.
    const std::string& detail() const { return detail_; }

private:
    CompressionError(Kind kind, std::string detail);

    Kind kind_;
    std::string detail_;
};

}  // namespace qvrn
