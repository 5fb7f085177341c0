/*
 * Adds two checks on top of StrictJson: sizes must not be negative, and string lists are read
 * element by element.
 */
#include "sync/WireFields.h"

namespace qvrn {

std::int64_t requiredSize(const StrictJson& reader, std::string_view key) {
    const auto value = reader.required<std::int64_t>(key);
    if (value < 0) {
        reader.fail(key, "non-negative integer");
    }
    return value;
}

std::vector<std::string> requiredStringList(const StrictJson& reader, std::string_view key) {
    const auto& array = reader.requiredArray(key);
    std::vector<std::string> list;
    list.reserve(array.size());
    for (std::size_t index = 0; index < array.size(); ++index) {
        // Each element gets its own label for errors, so a bad third element of the files key is
        // named by the record, then files[2].
        list.push_back(
            jsonString(array[index], reader.record() + "." + std::string(key) + "[" + std::to_string(index) + "]"));
    }
    return list;
}

}  // namespace qvrn
