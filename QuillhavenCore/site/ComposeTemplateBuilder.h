#pragma once

#include "site/Site.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace qvrn {

// The texts of a site's docker-compose.yml (with two fresh database passwords) and of the
// nginx.conf that nginx sites mount. The compose text holds both passwords: write it 0600.
class ComposeTemplateBuilder {
public:
    // 64 uniformly random bits per call; the system's cryptographic source unless a test
    // injects a predictable one.
    using RandomSource = std::function<std::uint64_t()>;
    static RandomSource systemRandom();

    // Owner of the files the containers write into the bind-mounted WordPress folder. Docker
    // Engine keeps container owners as they are, so the containers run as the desktop user.
    struct FileOwner {
        unsigned uid = 0;
        unsigned gid = 0;
        static FileOwner currentUser();
    };

    static constexpr mode_t composeFileMode = 0600;

    // `length` characters drawn uniformly from [a-zA-Z0-9]; throws std::invalid_argument for
    // a negative length.
    static std::string randomPassword(int length, const RandomSource& random = systemRandom());

    static std::string apacheCompose(const Site& site, const RandomSource& random = systemRandom(),
                                     FileOwner owner = FileOwner::currentUser());
    static std::string nginxCompose(const Site& site, const RandomSource& random = systemRandom(),
                                    FileOwner owner = FileOwner::currentUser());
    // nginxCompose for nginx sites, apacheCompose otherwise.
    static std::string generate(const Site& site, const RandomSource& random = systemRandom(),
                                FileOwner owner = FileOwner::currentUser());

    static const std::string_view nginxConfig;  // ends with "}", no line break
};

}  // namespace qvrn
