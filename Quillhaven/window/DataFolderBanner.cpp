/*
 * Builds a compact warning banner whose text comes from the site store's load state, and gives it
 * no message when there is nothing to report.
 */
#include "window/DataFolderBanner.h"

#include "site/SiteStore.h"

#include <QLabel>

namespace qvrn {

DataFolderBanner::DataFolderBanner(const SiteStore& store, QWidget* parent)
    : Banner(Kind::warning, Size::compact, parent) {
    setObjectName("dataFolderBanner");
    textLabel()->setObjectName("dataFolderMessage");
    const QString text = message(store);
    // An empty text is passed as no message at all rather than as an empty string.
    setMessage(text.isEmpty() ? std::nullopt : std::optional(text));
}

QString DataFolderBanner::message(const SiteStore& store) {
    // A disabled save outranks a set-aside list: when both are present, only the save reason is
    // shown.
    if (const auto reason = store.saveDisabledReason()) {
        return QString::fromStdString(*reason);
    }
    if (const auto path = store.setAsidePath()) {
        return QString("The site list could not be read. It was set aside as %1, and the list starts empty.")
            .arg(QString::fromStdString(path->string()));
    }
    return {};
}

}  // namespace qvrn
