#pragma once

#include "kit/Banner.h"

#include <QString>

namespace qvrn {

class SiteStore;

// Says above the site list when the data folder let the user down at load: the stored site
// list could not be read and was set aside, or could not even be set aside so that nothing
// is saved in this run. Hidden when all is well.
class DataFolderBanner : public Banner {
    Q_OBJECT
public:
    explicit DataFolderBanner(const SiteStore& store, QWidget* parent = nullptr);

    // The banner's text for the store, or an empty text when there is nothing to say.
    static QString message(const SiteStore& store);
};

}  // namespace qvrn
