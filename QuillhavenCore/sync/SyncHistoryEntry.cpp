/*
 * Creates, encodes and decodes one history record. make stamps a new entry with a fresh UUID and
 * the current time. toJson writes the entry out, and fromJson reads it back, checking the form of
 * each field on the way through StrictJson.
 */
#include "sync/SyncHistoryEntry.h"

#include "platform/DateFormat.h"
#include "platform/StrictJson.h"
#include "platform/Uuid.h"

#include <algorithm>
#include <cctype>

namespace qvrn {

SyncHistoryEntry SyncHistoryEntry::make(SyncOperationKind kind, std::string summary,
                                        std::optional<std::string> backupID, bool success,
                                        std::optional<std::string> errorMessage) {
    // The date is the system clock's now, not a Clock passed in.
    return SyncHistoryEntry{makeUuid(), std::chrono::system_clock::now(), kind, std::move(summary), std::move(backupID),
                            success,    std::move(errorMessage)};
}

nlohmann::json SyncHistoryEntry::toJson() const {
    nlohmann::json json = {
        {"id", id}, {"date", formatIso8601(date)}, {"kind", toString(kind)}, {"summary", summary}, {"success", success},
    };
    if (backupID) json["backupID"] = *backupID;
    if (errorMessage) json["errorMessage"] = *errorMessage;
    return json;
}

SyncHistoryEntry SyncHistoryEntry::fromJson(const nlohmann::json& value) {
    const StrictJson object(value, "SyncHistoryEntry");
    SyncHistoryEntry entry;
    entry.id = object.required<std::string>("id");
    // Any letter case passes this check, and the id is then stored upper-case, so "ab…" read back
    // becomes "AB…" and compares equal to an upper-case entry.
    if (!isUuid(entry.id)) object.fail("id", "UUID");
    std::transform(entry.id.begin(), entry.id.end(), entry.id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const auto date = parseIso8601(object.required<std::string>("date"));
    if (!date) object.fail("date", "ISO 8601 date");
    entry.date = *date;
    const auto kind = syncOperationKindFromString(object.required<std::string>("kind"));
    if (!kind) object.fail("kind", "operation kind");
    entry.kind = *kind;
    entry.summary = object.required<std::string>("summary");
    // A missing backupID or errorMessage stays nullopt, which matches toJson leaving those keys
    // out.
    entry.backupID = object.optional<std::string>("backupID");
    entry.success = object.required<bool>("success");
    entry.errorMessage = object.optional<std::string>("errorMessage");
    return entry;
}

}  // namespace qvrn
