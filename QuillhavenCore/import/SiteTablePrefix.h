#pragma once

#include <filesystem>
#include <string>

namespace qvrn {

// The table prefix a local site's WordPress uses: a literal "$table_prefix = '...';" in
// its wp-config.php, else WORDPRESS_TABLE_PREFIX in its docker-compose.yml (what the
// image's generated wp-config.php reads), else WordPress's default "wp_".
struct SiteTablePrefix {
    static std::string read(const std::filesystem::path& sitePath);
};

}  // namespace qvrn
