// Feeds arbitrary bytes to the site-list reader and the slug rule. Whatever is read must
// hold a valid slug and survive a write and read unchanged; every slug must be valid.
#include "platform/StrictJson.h"
#include "site/Site.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (!qvrn::Site::isValidSlug(qvrn::Site::makeSlug(bytes))) std::abort();

    nlohmann::json json;
    try {
        json = qvrn::parseJson(bytes, "sites.json");
    } catch (const qvrn::JsonDecodeError&) {
        return 0;
    }
    if (!json.is_array()) return 0;
    for (const auto& element : json) {
        qvrn::Site site;
        try {
            site = qvrn::Site::fromJson(element);
        } catch (const qvrn::JsonDecodeError&) {
            continue;
        }
        if (!qvrn::Site::isValidSlug(site.slug)) std::abort();
        // A record once read is written in a form that reads back the same (a throw here
        // is a finding too).
        const nlohmann::json written = site.toJson();
        if (qvrn::Site::fromJson(written).toJson() != written) std::abort();
    }
    return 0;
}
