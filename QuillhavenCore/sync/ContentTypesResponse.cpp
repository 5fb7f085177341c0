/*
 * Decodes and encodes the remote site's list of post types. The types array is required, and each
 * element goes through ContentTypeInfo under a name such as "ContentTypesResponse.types[1]", so a
 * decode error names the bad entry.
 */
#include "sync/ContentTypesResponse.h"

#include "platform/StrictJson.h"

namespace qvrn {

ContentTypesResponse ContentTypesResponse::fromJson(const nlohmann::json& value) {
    const StrictJson reader(value, "ContentTypesResponse");
    ContentTypesResponse response;
    const auto& types = reader.requiredArray("types");
    for (std::size_t index = 0; index < types.size(); ++index) {
        response.types.push_back(
            ContentTypeInfo::fromJson(types[index], "ContentTypesResponse.types[" + std::to_string(index) + "]"));
    }
    return response;
}

nlohmann::json ContentTypesResponse::toJson() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& type : types) {
        list.push_back(type.toJson());
    }
    return {{"types", std::move(list)}};
}

}  // namespace qvrn
