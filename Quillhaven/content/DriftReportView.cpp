/*
 * Shows the stored site's name as plain text in a vertical layout. setSite replaces the stored
 * copy of the site but leaves the label as it was built.
 */
#include "content/DriftReportView.h"

#include "shell/AppState.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qvrn {

DriftReportView::DriftReportView(AppState& appState, const Site& site, QWidget* parent)
    : QWidget(parent), appState_(appState), site_(site) {
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QString::fromStdString(site_.name), this);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
}

void DriftReportView::setSite(const Site& site) { site_ = site; }

}  // namespace qvrn
