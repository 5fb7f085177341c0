#include "sync/FinalizeResponse.h"

#include "platform/StrictJson.h"
#include "sync/WireFields.h"

namespace qvrn {

FinalizeResponse FinalizeResponse::fromJson(const nlohmann::json& value) {
    const StrictJson reader(value, "FinalizeResponse");
    FinalizeResponse response;
    response.status = reader.required<std::string>("status");
    response.verified = requiredSize(reader, "verified");
    response.failed = requiredStringList(reader, "failed");
    return response;
}

nlohmann::json FinalizeResponse::toJson() const {
    return {{"status", status}, {"verified", verified}, {"failed", failed}};
}

}  // namespace qvrn
