/*
 * Reads and writes one taxonomy term as its name and slug, both required strings, with record
 * naming the value in decode errors.
 */
#include "sync/ContentTerm.h"

#include "platform/StrictJson.h"

namespace qvrn {

ContentTerm ContentTerm::fromJson(const nlohmann::json& value, std::string record) {
    const StrictJson reader(value, std::move(record));
    return {reader.required<std::string>("name"), reader.required<std::string>("slug")};
}

nlohmann::json ContentTerm::toJson() const { return {{"name", name}, {"slug", slug}}; }

}  // namespace qvrn
