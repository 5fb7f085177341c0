#pragma once

#include "rewrite/AddressReplacer.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qvrn {

// Moves a database from one site address to another: rewrites `from` into `to` in a
// dump's INSERT rows or in one value, keeping PHP serialized data valid. The protocol-
// relative form of the old address ("//host/path") and the old address under its other
// scheme are rewritten too. Addresses are taken as given: no "/" is added or removed.
// Nothing here fails on malformed input; it goes through the same rules.
class SearchReplace {
public:
    // A whole dump held in memory. An empty `from`, or `from` equal to `to`, returns
    // the dump byte for byte.
    static std::string replaceURLInSQL(std::string_view sql, std::string_view from, std::string_view to);

    // One column value as the database holds it (not SQL-escaped).
    static std::string replaceURLInValue(std::string_view value, std::string_view from, std::string_view to);

    // What a crash may do to a rewritten file. A `durable` one is on the disk before it
    // replaces anything at its place. A `scratch` one (a temporary file deleted moments
    // later) is never forced to the disk: the file it replaces is removed first, since
    // ext4 writes a file back at once when it is renamed over another.
    enum class Output { durable, scratch };

    // A dump file rewritten into another file, in blocks of whole lines on every core
    // (the bytes of the one-thread rewrite); memory stays at a few blocks per processor,
    // a block holding at least its longest line. The output (mode 0600) is written
    // beside its final place and renamed into it; on failure (std::system_error) nothing
    // is left at `output` that was not there before. `input` and `output` may be the
    // same file.
    // Returns how many serialized values were left unchanged because they hold the
    // address nested deeper than the rewriter follows.
    static std::size_t replaceURLInDumpFile(const std::filesystem::path& input, const std::filesystem::path& output,
                                            std::string_view from, std::string_view to, Output kind = Output::durable);

    // The same for several addresses at once, in one scan: each address of the dump is
    // rewritten once, never again as part of a new address.
    static std::size_t replaceURLsInDumpFile(const std::filesystem::path& input, const std::filesystem::path& output,
                                             const std::vector<AddressReplacer::Change>& changes,
                                             Output kind = Output::durable);

    // The log line for values left unchanged by a rewrite ("" when there were none).
    static std::string tooDeepLogLine(std::size_t valuesTooDeep);

    // A site address as callers hand it to the rewrites: without trailing "/", so that
    // "https://example.com/" does not leave "https://example.com" untouched.
    static std::string withoutTrailingSlashes(std::string_view url);
};

}  // namespace qvrn
