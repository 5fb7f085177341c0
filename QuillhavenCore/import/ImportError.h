#pragma once

#include <stdexcept>
#include <string>

namespace qvrn {

// A failure of a package import. what() is the fixed English message of the case.
class ImportError : public std::runtime_error {
public:
    enum class Case {
        invalidPackage,
        extractionFailed,
        databaseImportFailed,
        fileImportFailed,
        noManifest,
    };

    static ImportError invalidPackage(std::string detail);
    static ImportError extractionFailed(std::string detail);
    static ImportError databaseImportFailed(std::string detail);
    static ImportError fileImportFailed(std::string detail);
    static ImportError noManifest();

    Case errorCase() const { return case_; }
    // The payload text; empty for noManifest.
    const std::string& detail() const { return detail_; }

private:
    ImportError(Case errorCase, std::string detail);

    Case case_;
    std::string detail_;
};

}  // namespace qvrn
