/*
 * Implements the address rewrites in three ways. A whole dump in memory is streamed through
 * DumpRewriteStream, which appends its output to a string. A single value is first checked with
 * AddressReplacer and parsed by SerializedValueRewriter only if it holds the address. A dump file
 * is rewritten by ParallelDumpRewriteStream into a side file that is renamed over the output, in a
 * fixed order: open, rewrite, optional fsync, close, optional unlink, then rename.
 */
#include "rewrite/SearchReplace.h"

#include "rewrite/AddressReplacer.h"
#include "rewrite/DumpRewriteStream.h"
#include "rewrite/ParallelDumpRewriteStream.h"
#include "rewrite/SerializedValueRewriter.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace qvrn {

namespace {

[[noreturn]] void throwErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// Owns one descriptor, with -1 meaning none, so the destructor never closes one twice. Copying is
// deleted so that two owners cannot close the same descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now so that a failing close (a full disk on some file systems) is seen.
    void close(const std::string& what) {
        // fd_ becomes -1 before closing, so the destructor skips it even when throwErrno() throws.
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) throwErrno(what);
    }

private:
    int fd_;
};

std::size_t rewriteInto(int input, int output, const std::string& inputName, const std::string& outputName,
                        const std::vector<AddressReplacer::Change>& changes) {
    // This thread reads; the others rewrite the rows and write them at their places.
    ParallelDumpRewriteStream stream(changes, ParallelDumpRewriteStream::OutputFile{output, outputName});
    stream.readFrom(input, inputName);
    stream.finish();
    return stream.valuesTooDeep();
}

}  // namespace

std::string SearchReplace::replaceURLInSQL(std::string_view sql, std::string_view from, std::string_view to) {
    std::string result;
    // Leaves a sixteenth for longer addresses: a 1600-byte dump reserves 1600 + 100 + 1 = 1701
    // bytes.
    result.reserve(sql.size() + sql.size() / 16 + 1);
    DumpRewriteStream stream(from, to, [&result](std::string_view bytes) { result.append(bytes); });
    stream.write(sql);
    stream.finish();
    return result;
}

std::string SearchReplace::replaceURLInValue(std::string_view value, std::string_view from, std::string_view to) {
    const AddressReplacer replacer(from, to);
    // A value without the address is copied as it is, with no parsing.
    if (!replacer.occursIn(value)) return std::string(value);
    std::string result;
    result.reserve(value.size() + value.size() / 8);
    SerializedValueRewriter(replacer).rewrite(value, result);
    return result;
}

std::size_t SearchReplace::replaceURLInDumpFile(const std::filesystem::path& input, const std::filesystem::path& output,
                                                std::string_view from, std::string_view to, Output kind) {
    // The single pair becomes a one-element change list.
    return replaceURLsInDumpFile(input, output, {{std::string(from), std::string(to)}}, kind);
}

std::size_t SearchReplace::replaceURLsInDumpFile(const std::filesystem::path& input,
                                                 const std::filesystem::path& output,
                                                 const std::vector<AddressReplacer::Change>& changes, Output kind) {
    FileDescriptor source(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) throwErrno(input.string());

    // mkostemp() replaces the six X characters with a unique name beside the output, so the later
    // rename stays on one file system.
    std::string sidePath = output.string() + ".qvrn-tmp-XXXXXX";
    FileDescriptor side(::mkostemp(sidePath.data(), O_CLOEXEC));
    if (side.get() < 0) throwErrno(sidePath);
    // Any failure removes the side file and rethrows, so `output` is touched only by the final
    // rename.
    try {
        const std::size_t tooDeep = rewriteInto(source.get(), side.get(), input.string(), sidePath, changes);
        if (kind == Output::durable && ::fsync(side.get()) != 0) throwErrno(sidePath);
        // The descriptor is closed before the rename so that a failing close is reported instead
        // of being lost.
        side.close(sidePath);
        // ENOENT means no file stood at `output`, which is fine.
        if (kind == Output::scratch && ::unlink(output.c_str()) != 0 && errno != ENOENT) throwErrno(output.string());
        if (::rename(sidePath.c_str(), output.c_str()) != 0) throwErrno(output.string());
        return tooDeep;
    } catch (...) {
        ::unlink(sidePath.c_str());
        throw;
    }
}

std::string SearchReplace::tooDeepLogLine(std::size_t valuesTooDeep) {
    // Zero gives an empty string.
    if (valuesTooDeep == 0) return {};
    return "Left " + std::to_string(valuesTooDeep) +
           " serialized values unchanged: they hold the address nested too deeply to rewrite safely";
}

std::string SearchReplace::withoutTrailingSlashes(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

}  // namespace qvrn
