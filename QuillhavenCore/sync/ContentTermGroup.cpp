/*
 * Reads and writes the terms of one taxonomy. The taxonomy name and the terms array are both
 * required, and each term is decoded by ContentTerm under a name built from record.
 */
#include "sync/ContentTermGroup.h"

#include "platform/StrictJson.h"

namespace qvrn {

ContentTermGroup ContentTermGroup::fromJson(const nlohmann::json& value, std::string record) {
    // record is copied rather than moved because it still prefixes each term's name, for example
    // "ContentTermGroup.terms[0]".
    const StrictJson reader(value, record);
    ContentTermGroup group;
    group.taxonomy = reader.required<std::string>("taxonomy");
    const auto& terms = reader.requiredArray("terms");
    for (std::size_t index = 0; index < terms.size(); ++index) {
        group.terms.push_back(ContentTerm::fromJson(terms[index], record + ".terms[" + std::to_string(index) + "]"));
    }
    return group;
}

nlohmann::json ContentTermGroup::toJson() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& term : terms) {
        list.push_back(term.toJson());
    }
    return {{"taxonomy", taxonomy}, {"terms", std::move(list)}};
}

}  // namespace qvrn
