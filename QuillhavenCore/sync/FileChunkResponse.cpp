#include "sync/FileChunkResponse.h"

#include "platform/StrictJson.h"
#include "sync/WireFields.h"

namespace qvrn {

FileChunkResponse FileChunkResponse::fromJson(const nlohmann::json& value) {
    const StrictJson reader(value, "FileChunkResponse");
    FileChunkResponse chunk;
    chunk.data = reader.required<std::string>("data");
    chunk.path = reader.required<std::string>("path");
    chunk.offset = requiredSize(reader, "offset");
    chunk.length = requiredSize(reader, "length");
    chunk.total_size = requiredSize(reader, "total_size");
    return chunk;
}

nlohmann::json FileChunkResponse::toJson() const {
    return {{"data", data}, {"path", path}, {"offset", offset}, {"length", length}, {"total_size", total_size}};
}

}  // namespace qvrn
