// Feeds arbitrary bytes to the readers of the plugin's answers and to the client's small
// parsers. Whatever a reader accepts must write and read back unchanged; the parsers must
// keep their ranges.
#include "platform/StrictJson.h"
#include "sync/ArchiveApplyResponse.h"
#include "sync/ContentImportResponse.h"
#include "sync/ContentListResponse.h"
#include "sync/ContentTypesResponse.h"
#include "sync/DatabaseImportResponse.h"
#include "sync/FileChunkResponse.h"
#include "sync/FinalizeResponse.h"
#include "sync/ManifestResponse.h"
#include "sync/ManifestStreamReader.h"
#include "sync/PostPayload.h"
#include "sync/RequestUrl.h"
#include "sync/SyncClient.h"
#include "sync/VerifyResponse.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

namespace {

template <class Record>
void roundTrip(const nlohmann::json& json) {
    Record record;
    try {
        record = Record::fromJson(json);
    } catch (const qvrn::JsonDecodeError&) {
        return;
    }
    const nlohmann::json written = record.toJson();
    if (Record::fromJson(written).toJson() != written) std::abort();
}

void checkParsers(std::string_view bytes) {
    const double wait = qvrn::SyncClient::retryDelay(std::string(bytes), 0);
    if (!(wait >= 1.0 && wait <= 60.0)) std::abort();

    if (const auto id = qvrn::PostPayload::parsePostID(bytes)) {
        // Only a sign, digits and leading zeros may have been read past.
        std::string_view digits = bytes;
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        const std::string expected = (negative && digits != "0" ? "-" : "") + std::string(digits);
        if (std::to_string(*id) != expected) std::abort();
    }

    for (const char c : qvrn::RequestUrl::percentEncode(bytes)) {
        const auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%')) std::abort();
    }
    if (const auto url = qvrn::RequestUrl::parse(bytes)) {
        if (url->scheme() != "http" && url->scheme() != "https") std::abort();
    }
    qvrn::SyncClient::errorMessage(bytes);
}

// The manifest read as a stream from a file accepts what the document form accepts, with
// the same records.
void checkManifestStream(std::string_view bytes) {
    static const std::string file = [] {
        char folder[] = "/tmp/qvrn-fuzz-manifest-XXXXXX";
        if (::mkdtemp(folder) == nullptr) std::abort();
        return std::string(folder) + "/manifest.json";
    }();
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
        std::abort();
    }
    std::optional<qvrn::ManifestResponse> document;
    try {
        document = qvrn::ManifestResponse::fromJson(qvrn::parseJson(bytes, "ManifestResponse"));
    } catch (const qvrn::JsonDecodeError&) {
    }
    std::optional<qvrn::ManifestResponse> stream;
    try {
        stream = qvrn::ManifestStreamReader::read(file);
    } catch (const qvrn::JsonDecodeError&) {
    }
    if (document.has_value() != stream.has_value()) std::abort();
    if (document && document->toJson() != stream->toJson()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkParsers(bytes);
    // A file is written for each check: only inputs that can be manifests pay for it.
    if (bytes.find("\"files\"") != std::string_view::npos) checkManifestStream(bytes);

    nlohmann::json json;
    try {
        json = qvrn::parseJson(bytes, "answer");
    } catch (const qvrn::JsonDecodeError&) {
        return 0;
    }
    roundTrip<qvrn::VerifyResponse>(json);
    roundTrip<qvrn::ManifestResponse>(json);
    roundTrip<qvrn::FileChunkResponse>(json);
    roundTrip<qvrn::DatabaseImportResponse>(json);
    roundTrip<qvrn::FinalizeResponse>(json);
    roundTrip<qvrn::ArchiveApplyResponse>(json);
    roundTrip<qvrn::ContentTypesResponse>(json);
    roundTrip<qvrn::ContentListResponse>(json);
    roundTrip<qvrn::PostPayload>(json);
    roundTrip<qvrn::ContentImportResponse>(json);
    return 0;
}
