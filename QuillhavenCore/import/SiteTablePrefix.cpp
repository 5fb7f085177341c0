#include "import/SiteTablePrefix.h"

#include "import/TablePrefixRewriter.h"
#include "platform/AtomicFile.h"

#include <optional>
#include <regex>

namespace qvrn {

namespace {

std::optional<std::string> firstMatch(const std::filesystem::path& file, const std::regex& pattern) {
    std::string text;
    try {
        text = readFile(file, 4u << 20);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::smatch match;
    if (!std::regex_search(text, match, pattern)) return std::nullopt;
    std::string prefix = match[1].str();
    if (!TablePrefixRewriter::isPlainPrefix(prefix)) return std::nullopt;
    return prefix;
}

}  // namespace

std::string SiteTablePrefix::read(const std::filesystem::path& sitePath) {
    static const std::regex literal(R"(\$table_prefix\s*=\s*['"]([^'"]*)['"]\s*;)");
    static const std::regex composeValue(R"(WORDPRESS_TABLE_PREFIX\s*[:=]\s*['"]?([A-Za-z0-9_]+))");
    if (auto prefix = firstMatch(sitePath / "wordpress" / "wp-config.php", literal)) return *prefix;
    if (auto prefix = firstMatch(sitePath / "docker-compose.yml", composeValue)) return *prefix;
    return "wp_";
}

}  // namespace qvrn
