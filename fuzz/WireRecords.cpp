// Reads arbitrary text as every answer and record of the plugin's API. A reader either
// fails with a decode error (which the client reports as a decoding failure) or gives a
// record that writes out and reads back unchanged.
#include "platform/StrictJson.h"
#include "sync/ArchiveApplyResponse.h"
#include "sync/ContentImportResponse.h"
#include "sync/ContentItemSummary.h"
#include "sync/ContentListResponse.h"
#include "sync/ContentMetaEntry.h"
#include "sync/ContentTerm.h"
#include "sync/ContentTermGroup.h"
#include "sync/ContentTypeInfo.h"
#include "sync/ContentTypesResponse.h"
#include "sync/DatabaseImportResponse.h"
#include "sync/FileChunkResponse.h"
#include "sync/FinalizeResponse.h"
#include "sync/ManifestFile.h"
#include "sync/ManifestResponse.h"
#include "sync/PostPayload.h"
#include "sync/VerifyResponse.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <class Record>
void readBack(const nlohmann::json& value) {
    Record record;
    try {
        record = Record::fromJson(value);
    } catch (const qvrn::JsonDecodeError&) {
        return;
    } catch (const nlohmann::json::exception&) {
        return;
    }
    // What was read must be written in a form that reads back the same; a throw from
    // here on is a finding.
    const nlohmann::json written = record.toJson();
    if (Record::fromJson(written).toJson() != written) std::abort();
    (void)written.dump();
}

template <class... Records>
void readAs(const nlohmann::json& value) {
    (readBack<Records>(value), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    nlohmann::json value;
    try {
        value = qvrn::parseJson(text, "answer");
    } catch (const qvrn::JsonDecodeError&) {
        return 0;
    }
    readAs<qvrn::VerifyResponse, qvrn::ManifestResponse, qvrn::ManifestFile, qvrn::DatabaseImportResponse,
           qvrn::FileChunkResponse, qvrn::FinalizeResponse, qvrn::ArchiveApplyResponse, qvrn::ContentTypesResponse,
           qvrn::ContentTypeInfo, qvrn::ContentListResponse, qvrn::ContentItemSummary, qvrn::PostPayload,
           qvrn::ContentImportResponse, qvrn::ContentMetaEntry, qvrn::ContentTerm, qvrn::ContentTermGroup>(value);
    return 0;
}
