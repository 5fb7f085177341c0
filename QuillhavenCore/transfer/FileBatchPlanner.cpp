/*
 * Divides a file list for bundle transfer. Files at or above the large-file threshold are set
 * aside in input order. The others are split by extension into already-compressed (store) and
 * other (deflate) lists, and each list is packed greedily into byte-capped batches. plan
 * classifies each file through bundleClass, which looks its lowercased extension up in
 * storedExtensions, then packs the store list before the deflate list.
 */
#include "transfer/FileBatchPlanner.h"

#include "transfer/SizeTotal.h"

#include <algorithm>
#include <cctype>

namespace qvrn {

namespace {

// Takes the text after the last '/' and then after that name's last '.': "a/Photo.JPG" gives
// "jpg", "a.b/README" gives "", ".htaccess" gives "htaccess".
std::string lowercaseExtension(std::string_view path) {
    std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    std::size_t dot = name.rfind('.');
    std::string extension(dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1));
    // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
    for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

}  // namespace

const std::set<std::string, std::less<>>& FileBatchPlanner::storedExtensions() {
    static const std::set<std::string, std::less<>> extensions{
        "jpg",  "jpeg",  "png",  "gif", "webp", "avif", "heic", "bmp", "ico",  // images
        "mp4",  "mov",   "webm", "mp3", "ogg",  // video and audio
        "woff", "woff2", "ttf",  "otf", "eot",  // fonts
        "zip",  "gz",    "bz2",  "xz",  "7z",  // archives
        "pdf",  // documents
    };
    return extensions;
}

BundleClass FileBatchPlanner::bundleClass(std::string_view path) {
    // For example, "logo.PNG" is store, while "style.css" or a name without a dot is deflate.
    return storedExtensions().contains(lowercaseExtension(path)) ? BundleClass::store : BundleClass::deflate;
}

FileBatchPlan FileBatchPlanner::plan(const std::vector<ManifestFile>& files, std::int64_t maxBatchBytes,
                                     std::int64_t largeFileThreshold) {
    FileBatchPlan result;
    std::vector<ManifestFile> store;
    std::vector<ManifestFile> deflate;
    for (const auto& file : files) {
        // Size is checked before the extension, so a large file goes to chunked transfer whatever
        // its format.
        if (file.size >= largeFileThreshold) {
            result.large.push_back(file);
        } else if (bundleClass(file.path) == BundleClass::store) {
            store.push_back(file);
        } else {
            deflate.push_back(file);
        }
    }
    result.batches = pack(store, false, maxBatchBytes);
    for (auto& batch : pack(deflate, true, maxBatchBytes)) result.batches.push_back(std::move(batch));
    return result;
}

std::vector<FileBatch> FileBatchPlanner::pack(const std::vector<ManifestFile>& files, bool deflate,
                                              std::int64_t maxBytes) {
    std::vector<FileBatch> batches;
    FileBatch current{{}, deflate, 0};
    for (const auto& file : files) {
        // With maxBytes 100 and sizes 60, 50, 40, adding 50 to 60 gives 110, which closes [60].
        // Then 50 + 40 = 90 stays together. The emptiness check lets an oversized file start a
        // batch instead of producing an empty one.
        if (!current.files.empty() && addSize(current.totalBytes, file.size) > maxBytes) {
            batches.push_back(std::move(current));
            current = FileBatch{{}, deflate, 0};
        }
        current.files.push_back(file);
        current.totalBytes = addSize(current.totalBytes, file.size);
    }
    // The last open batch is kept only if it holds a file, so empty input yields no batches.
    if (!current.files.empty()) batches.push_back(std::move(current));
    return batches;
}

}  // namespace qvrn
