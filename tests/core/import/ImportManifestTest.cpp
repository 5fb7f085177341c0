/*
 * Tests how ImportManifest decodes JSON text. Only site_url is required and it must be a string.
 * Optional keys of the wrong type reject the whole manifest with JsonDecodeError, and unknown
 * members are ignored. active_plugins is accepted as a list or as an object with numbered keys,
 * and encoding always writes it as a list. The last test pins the fixed message that each
 * ImportError factory produces.
 */
#include "import/ImportError.h"
#include "import/ImportManifest.h"

#include "platform/StrictJson.h"

#include <gtest/gtest.h>

using namespace qvrn;

namespace {

using Plugins = std::optional<std::vector<std::string>>;

// Decodes a manifest whose only other member is active_plugins with the given JSON text, and
// returns just that field.
Plugins pluginsOf(const std::string& activePlugins) {
    return ImportManifest::fromJsonText(R"({"site_url":"https://a.example","active_plugins":)" + activePlugins + "}")
        .active_plugins;
}

}  // namespace

TEST(ImportManifest, OnlySiteUrlIsRequired) {
    const auto manifest = ImportManifest::fromJsonText(R"({"site_url":"https://a.example"})");
    ImportManifest expected;
    expected.site_url = "https://a.example";
    EXPECT_EQ(manifest, expected);

    // An empty string is still a string and is accepted. A missing, null or non-string site_url, a
    // top-level array and truncated JSON are all rejected.
    EXPECT_EQ(ImportManifest::fromJsonText(R"({"site_url":""})").site_url, "");
    EXPECT_THROW(ImportManifest::fromJsonText(R"({})"), JsonDecodeError);
    EXPECT_THROW(ImportManifest::fromJsonText(R"({"site_url":null})"), JsonDecodeError);
    EXPECT_THROW(ImportManifest::fromJsonText(R"({"site_url":5})"), JsonDecodeError);
    EXPECT_THROW(ImportManifest::fromJsonText(R"(["site_url"])"), JsonDecodeError);
    EXPECT_THROW(ImportManifest::fromJsonText(R"({"site_url":"x")"), JsonDecodeError);
}

TEST(ImportManifest, ReadsEveryFieldAndIgnoresUnknownMembers) {
    const auto manifest = ImportManifest::fromJsonText(R"({
        "format_version": 2, "plugin_version": "1.4.0", "site_url": "https://a.example",
        "home_url": "https://www.a.example", "wp_version": "6.5.2", "php_version": "8.2.1",
        "db_prefix": "abc_", "charset": "utf8mb4", "export_date": "2024-05-01 12:00:00",
        "includes": {"database": true, "themes": false},
        "active_theme": "twentytwentyfour", "active_plugins": ["a/a.php", "b/b.php"],
        "package_size": 123456789012, "database_size": 42, "later_addition": {"x": 1}})");
    EXPECT_EQ(manifest.format_version, 2);
    EXPECT_EQ(manifest.plugin_version, "1.4.0");
    EXPECT_EQ(manifest.home_url, "https://www.a.example");
    EXPECT_EQ(manifest.wp_version, "6.5.2");
    EXPECT_EQ(manifest.php_version, "8.2.1");
    EXPECT_EQ(manifest.db_prefix, "abc_");
    EXPECT_EQ(manifest.charset, "utf8mb4");
    EXPECT_EQ(manifest.export_date, "2024-05-01 12:00:00");
    // Only two include flags are given, so the last two fields stay empty.
    EXPECT_EQ(manifest.includes, (ImportIncludes{true, false, std::nullopt, std::nullopt}));
    EXPECT_EQ(manifest.active_theme, "twentytwentyfour");
    EXPECT_EQ(manifest.active_plugins, (std::vector<std::string>{"a/a.php", "b/b.php"}));
    EXPECT_EQ(manifest.package_size, 123456789012);
    EXPECT_EQ(manifest.database_size, 42);

    // Writing it back and reading it again gives the same record.
    EXPECT_EQ(ImportManifest::fromJson(manifest.toJson()), manifest);
}

TEST(ImportManifest, WronglyTypedOptionalKeysMakeTheManifestUnreadable) {
    for (const char* member : {R"("package_size":"12")", R"("includes":{"database":"yes"})", R"("includes":[true])",
                               R"("format_version":1.5)", R"("wp_version":6)", R"("export_date":false)"}) {
        SCOPED_TRACE(member);
        EXPECT_THROW(ImportManifest::fromJsonText(std::string(R"({"site_url":"u",)") + member + "}"), JsonDecodeError);
    }
    // null counts as absent rather than as a wrong type.
    EXPECT_EQ(ImportManifest::fromJsonText(R"({"site_url":"u","package_size":null})").package_size, std::nullopt);
}

TEST(ImportManifest, ActivePluginsAcceptListsAndNumberedObjects) {
    EXPECT_EQ(pluginsOf(R"(["x","y"])"), (Plugins{{"x", "y"}}));
    // Keys are ordered as numbers, so "10" comes after "2", not before it as text order would put
    // it.
    EXPECT_EQ(pluginsOf(R"({"2":"c","10":"d","1":"b"})"), (Plugins{{"b", "c", "d"}}));
    // "-1" reads as a number, and its value comes before the one under "letters".
    EXPECT_EQ(pluginsOf(R"({"letters":"a","-1":"b"})"), (Plugins{{"b", "a"}}));
    // Only the last value is checked: "+3" reads as 3, so its value ends up after those under "2",
    // "-", "+-4" and the key too large for an integer.
    EXPECT_EQ(pluginsOf(R"({"+3":"c","-":"z0","+-4":"z1","99999999999999999999":"z2","2":"b"})").value().back(), "c");
    // An empty object gives an empty list, not an absent field.
    EXPECT_EQ(pluginsOf(R"({})"), (Plugins{std::vector<std::string>{}}));
    // These shapes leave the field absent instead of failing the whole manifest.
    for (const char* shapeless : {"[1,2]", R"("a/a.php")", R"({"0":1})", "null", "7", R"(["a",null])"}) {
        SCOPED_TRACE(shapeless);
        EXPECT_EQ(pluginsOf(shapeless), std::nullopt);
    }
    // Encoding always writes a list, also for a manifest that had none.
    ImportManifest bare;
    bare.site_url = "u";
    EXPECT_EQ(bare.toJson().at("active_plugins"), nlohmann::json::array());
}

// Each factory puts a fixed text for its case in front of the detail it is given; noManifest takes
// no detail.
TEST(ImportError, MessagesAreFixed) {
    EXPECT_STREQ(ImportError::noManifest().what(), "Package is missing manifest.json");
    EXPECT_STREQ(ImportError::databaseImportFailed("Decompressed SQL file not found").what(),
                 "Database import failed: Decompressed SQL file not found");
    EXPECT_STREQ(ImportError::extractionFailed("x").what(), "Extraction failed: x");
    EXPECT_STREQ(ImportError::fileImportFailed("y").what(), "File import failed: y");
    EXPECT_STREQ(ImportError::invalidPackage("z").what(), "Invalid import package: z");
    EXPECT_EQ(ImportError::fileImportFailed("y").errorCase(), ImportError::Case::fileImportFailed);
}
