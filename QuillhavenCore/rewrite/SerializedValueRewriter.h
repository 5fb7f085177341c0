#pragma once

#include "rewrite/AddressReplacer.h"

#include <string>
#include <string_view>

namespace qvrn {

// Rewrites the site address inside one database value without breaking PHP serialized
// data. A value that parses completely as serialized data is rewritten by its structure:
// each string's declared length is counted again in bytes, and strings that hold
// serialized data themselves are rewritten the same way, as is the payload of an object
// that serializes itself (`C:`) when it reads as serialized values (other payloads are
// left alone). A value nested deeper than the parser follows is left unchanged and
// counted. A value that only looks serialized (broken lengths, truncated, or a form the
// parser does not know) gets the pattern rule, which fixes the lengths of `s:N:"..."`
// strings it can match; any other value, and one in which the pattern matches no string,
// gets a plain replacement.
class SerializedValueRewriter {
public:
    explicit SerializedValueRewriter(const AddressReplacer& replacer) : replacer_(replacer) {}

    // Appends the rewritten value to `out`. The caller has found an address in `value`
    // (AddressReplacer::occursIn), which is not searched for again.
    void rewrite(std::string_view value, std::string& out);

    // Values left unchanged so far because they hold the address nested too deeply.
    std::size_t valuesTooDeep() const { return valuesTooDeep_; }

    // The value, without leading blanks and tabs, begins like serialized data.
    static bool looksSerialized(std::string_view value);

private:
    class Parser;
    enum class Outcome { rewritten, invalid, tooDeep };

    Outcome rewriteAt(std::string_view value, std::string& out, int depth);
    // Whether the pattern matched any string.
    bool fixSerialized(std::string_view value, std::string& out) const;

    const AddressReplacer& replacer_;
    std::size_t valuesTooDeep_ = 0;
};

}  // namespace qvrn
