#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qvrn::test {

// An export package built entry by entry and written as a zip with libarchive.
class TestPackage {
public:
    TestPackage& file(std::string path, std::string bytes);
    TestPackage& folder(std::string path);
    TestPackage& symlink(std::string path, std::string target);
    TestPackage& hardlink(std::string path, std::string target);

    // A manifest with this site_url and the given extra members (JSON text without braces).
    TestPackage& manifest(const std::string& siteURL, const std::string& extraMembers = "");
    // database.sql.gz holding the SQL, gzip-compressed.
    TestPackage& database(const std::string& sql);

    void write(const std::filesystem::path& zip) const;

private:
    struct Entry {
        enum class Kind { file, folder, symlink, hardlink } kind;
        std::string path;
        std::string data;  // file bytes or link target
    };
    std::vector<Entry> entries_;
};

// The bytes of a gzip stream of `data`.
std::string gzipBytes(const std::string& data);

}  // namespace qvrn::test
