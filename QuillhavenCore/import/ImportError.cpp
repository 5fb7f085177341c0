/*
 * Builds ImportError values. Each factory pairs a Case with a detail, and the constructor prefixes
 * the detail with the case's fixed English label to form what(). The case and the raw detail are
 * kept separately for callers.
 */
#include "import/ImportError.h"

namespace qvrn {

namespace {

std::string messageFor(ImportError::Case errorCase, const std::string& detail) {
    switch (errorCase) {
    case ImportError::Case::invalidPackage: return "Invalid import package: " + detail;
    case ImportError::Case::extractionFailed: return "Extraction failed: " + detail;
    case ImportError::Case::databaseImportFailed: return "Database import failed: " + detail;
    case ImportError::Case::fileImportFailed: return "File import failed: " + detail;
    // This case ignores the detail, which is always empty here.
    case ImportError::Case::noManifest: return "Package is missing manifest.json";
    }
    // Reached only for a value outside the enumerators, e.g. one made by a cast; what() is then
    // the bare detail.
    return detail;
}

}  // namespace

ImportError::ImportError(Case errorCase, std::string detail)
    : std::runtime_error(messageFor(errorCase, detail)), case_(errorCase), detail_(std::move(detail)) {}

ImportError ImportError::invalidPackage(std::string detail) { return {Case::invalidPackage, std::move(detail)}; }
ImportError ImportError::extractionFailed(std::string detail) { return {Case::extractionFailed, std::move(detail)}; }
ImportError ImportError::databaseImportFailed(std::string detail) {
    return {Case::databaseImportFailed, std::move(detail)};
}
ImportError ImportError::fileImportFailed(std::string detail) { return {Case::fileImportFailed, std::move(detail)}; }
ImportError ImportError::noManifest() { return {Case::noManifest, {}}; }

}  // namespace qvrn
