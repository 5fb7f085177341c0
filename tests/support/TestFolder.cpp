/*
 * A fresh temporary folder for each test, removed with its contents on destruction; write() puts
 * bytes into a file below it, creating parent folders and replacing any file already there, and
 * throws when the stream fails.
 */
#include "support/TestFolder.h"

#include "platform/TempFiles.h"

#include <fstream>
#include <stdexcept>

namespace qvrn::test {

TestFolder::TestFolder(std::string_view name) : path_(createTempFolder(name)) {}

TestFolder::~TestFolder() { removeTemporaryFile(path_); }

std::filesystem::path TestFolder::write(std::string_view relative, std::string_view bytes) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("Cannot write " + file.string());
    return file;
}

}  // namespace qvrn::test
