#include "window/DataFolderBanner.h"

#include "kit/Icons.h"
#include "kit/Theme.h"
#include "site/SiteStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace qvrn {

DataFolderBanner::DataFolderBanner(const SiteStore& store, QWidget* parent) : QWidget(parent) {
    setObjectName("dataFolderBanner");
    const QString text = message(store);
    auto* icon = new QLabel(this);
    icon->setPixmap(Icons::symbol("exclamationmark.triangle.fill").pixmap(16, 16));
    auto* label = new QLabel(text, this);
    label->setObjectName("dataFolderMessage");
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(Theme::font(TextStyle::caption));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(label, 1);
    setAutoFillBackground(true);
    QPalette tinted = palette();
    QColor background = Theme::busyOrange;
    background.setAlphaF(0.18f);
    tinted.setColor(QPalette::Window, background);
    setPalette(tinted);
    setVisible(!text.isEmpty());
}

QString DataFolderBanner::message(const SiteStore& store) {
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
