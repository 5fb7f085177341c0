/*
 * Builds the Containers card and keeps it in step with each container read. setContents shows the
 * spinner while a read runs, rebuilds one ContainerRow per container only when the list differs
 * from what is shown, and then shows either the row box or the empty/error label. sameAsShown
 * compares position by position, so the same containers in a new order also count as changed and
 * are rebuilt. The constructor ends with an empty setContents call, so the card starts with "No
 * containers running" and no spinner.
 */
#include "panels/site/ContainerHealthView.h"

#include "kit/Spinner.h"
#include "kit/Theme.h"
#include "panels/site/ContainerRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace qvrn {

ContainerHealthView::ContainerHealthView(QWidget* parent)
    : Card(parent), spinner_(new Spinner(this)), empty_(new QLabel(this)), rowsBox_(new QWidget(this)) {
    setObjectName("containerHealthView");
    contentLayout()->setSpacing(12);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel("Containers", this);
    title->setFont(Theme::font(TextStyle::headline));
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(spinner_);
    contentLayout()->addLayout(header);

    empty_->setObjectName("emptyText");
    empty_->setTextFormat(Qt::PlainText);
    empty_->setWordWrap(true);
    empty_->setFont(Theme::font(TextStyle::callout));
    empty_->setContentsMargins(0, 8, 0, 8);
    empty_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    contentLayout()->addWidget(empty_);

    auto* rowsLayout = new QVBoxLayout(rowsBox_);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    contentLayout()->addWidget(rowsBox_);
    setContents({}, false, std::nullopt);
}

void ContainerHealthView::setContents(const std::vector<ContainerInfo>& containers, bool isLoading,
                                      const std::optional<QString>& error) {
    spinner_->setVisible(isLoading);
    if (!sameAsShown(containers)) {
        // Rows are deleted at once rather than later, so they leave the layout before the new rows
        // are added to it.
        for (ContainerRow* row : rows_) delete row;
        rows_.clear();
        for (const ContainerInfo& container : containers) {
            auto* row = new ContainerRow(container, rowsBox_);
            rowsBox_->layout()->addWidget(row);
            rows_.push_back(row);
        }
    }
    rowsBox_->setVisible(!rows_.empty());
    empty_->setVisible(rows_.empty());
    // An error replaces the empty text and turns it red; the other branch first restores the
    // card's own palette before applying the secondary colour, so red left by an earlier error
    // does not stay.
    if (error) {
        empty_->setText("Could not read the containers: " + *error);
        QPalette palette = empty_->palette();
        palette.setColor(QPalette::WindowText, Theme::errorRed);
        empty_->setPalette(palette);
    } else {
        empty_->setText("No containers running");
        empty_->setPalette(palette());
        Theme::setSecondaryForeground(empty_);
    }
}

// A read that found what is shown keeps the rows (and their ticking uptimes) as they are.
bool ContainerHealthView::sameAsShown(const std::vector<ContainerInfo>& containers) const {
    if (containers.size() != rows_.size()) return false;
    for (std::size_t i = 0; i < containers.size(); ++i) {
        const ContainerInfo& a = containers[i];
        const ContainerInfo& b = rows_[i]->container();
        if (a.Name != b.Name || a.Service != b.Service || a.State != b.State || a.Status != b.Status ||
            a.Health != b.Health || a.fetchedAt != b.fetchedAt) {
            return false;
        }
    }
    return true;
}

bool ContainerHealthView::isSpinnerShown() const { return !spinner_->isHidden(); }

// Empty while rows are shown, because the label is hidden then even though it keeps its text.
QString ContainerHealthView::emptyText() const { return empty_->isHidden() ? QString() : empty_->text(); }

}  // namespace qvrn
