/*
 * Builds zip export packages for import tests: each builder method appends one entry to an ordered
 * list and returns the package for chaining, and write then emits that list in order as a zip
 * through libarchive. Files carry their bytes, folders nothing, and links their target in the same
 * data slot. database stores its SQL under database.sql.gz after compressing it with gzipBytes,
 * and manifest stores a JSON object as manifest.json.
 */
#include "TestPackage.h"

#include "platform/ScopedUtf8Locale.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <memory>
#include <stdexcept>

namespace qvrn::test {

TestPackage& TestPackage::file(std::string path, std::string bytes) {
    entries_.push_back({Entry::Kind::file, std::move(path), std::move(bytes)});
    return *this;
}

TestPackage& TestPackage::folder(std::string path) {
    entries_.push_back({Entry::Kind::folder, std::move(path), {}});
    return *this;
}

TestPackage& TestPackage::symlink(std::string path, std::string target) {
    entries_.push_back({Entry::Kind::symlink, std::move(path), std::move(target)});
    return *this;
}

TestPackage& TestPackage::hardlink(std::string path, std::string target) {
    entries_.push_back({Entry::Kind::hardlink, std::move(path), std::move(target)});
    return *this;
}

TestPackage& TestPackage::manifest(const std::string& siteURL, const std::string& extraMembers) {
    // siteURL and extraMembers go in verbatim, so callers must pass text that already forms valid
    // JSON.
    std::string json = "{\"site_url\":\"" + siteURL + "\"";
    if (!extraMembers.empty()) json += "," + extraMembers;
    return file("manifest.json", json + "}");
}

TestPackage& TestPackage::database(const std::string& sql) { return file("database.sql.gz", gzipBytes(sql)); }

void TestPackage::write(const std::filesystem::path& zip) const {
    // Held until write returns, so it covers every header written below.
    const ScopedUtf8Locale utf8Names;
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
    archive_write_set_format_zip(writer.get());
    if (archive_write_open_filename(writer.get(), zip.c_str()) != ARCHIVE_OK) {
        throw std::runtime_error(archive_error_string(writer.get()));
    }
    for (const Entry& item : entries_) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.path.c_str());
        // A fixed time makes two writes of the same entries produce the same headers.
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        switch (item.kind) {
        case Entry::Kind::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.data.size()));
            break;
        case Entry::Kind::folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
            break;
        case Entry::Kind::symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_perm(entry.get(), 0777);
            archive_entry_set_symlink(entry.get(), item.data.c_str());
            break;
        // A hardlink is written as a header only: size 0 and no body, since the data slot holds
        // its target.
        case Entry::Kind::hardlink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_hardlink(entry.get(), item.data.c_str());
            archive_entry_set_size(entry.get(), 0);
            break;
        }
        // Warnings are tolerated; only results below ARCHIVE_WARN, that is failures, throw.
        if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_WARN) {
            throw std::runtime_error(archive_error_string(writer.get()));
        }
        // Folders and links have no body, and an empty file needs no data call.
        if (item.kind == Entry::Kind::file && !item.data.empty()) {
            archive_write_data(writer.get(), item.data.data(), item.data.size());
        }
    }
    // Closing writes the rest of the archive, so its failure is reported too.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer.get()));
}

std::string gzipBytes(const std::string& data) {
    z_stream stream{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip wrapper instead of a zlib one;
    // level 6 and memLevel 8 are ordinary settings.
    if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
    // The buffer must hold the whole output, because deflate runs once with Z_FINISH; if it were
    // too small the result would not be Z_STREAM_END and the call throws.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64, '\0');
    // zlib's input pointer is not const, but deflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("zlib");
    // Trims the buffer to the bytes actually produced.
    out.resize(stream.total_out);
    return out;
}

}  // namespace qvrn::test
