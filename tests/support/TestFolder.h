#pragma once

#include <filesystem>
#include <string_view>

namespace qvrn::test {

// A fresh empty folder for one test, removed with its contents afterwards.
class TestFolder {
public:
    explicit TestFolder(std::string_view name = "test");
    ~TestFolder();
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

    // Writes a file below the folder, making its parent folders.
    std::filesystem::path write(std::string_view relative, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

}  // namespace qvrn::test
