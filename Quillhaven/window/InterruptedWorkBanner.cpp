#include "window/InterruptedWorkBanner.h"

#include "kit/Banner.h"
#include "kit/Confirmation.h"
#include "kit/PlainToolTip.h"
#include "runtime/AppState.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace qvrn {

namespace {

// The findings take at most this share of the window's height; the rest scrolls.
constexpr int windowShareDivisor = 3;

// A scroll area as tall as its content up to a cap, so a short list needs no scrolling and a
// long one leaves the window's other parts their room.
class FittingScrollArea : public QScrollArea {
public:
    explicit FittingScrollArea(QWidget* parent) : QScrollArea(parent) {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    }

    QSize sizeHint() const override {
        if (!widget()) return QScrollArea::sizeHint();
        const int width = viewport()->width() > 0 ? viewport()->width() : widget()->sizeHint().width();
        const int content =
            widget()->hasHeightForWidth() ? widget()->heightForWidth(width) : widget()->sizeHint().height();
        return {widget()->sizeHint().width(), std::min(content, cap())};
    }
    QSize minimumSizeHint() const override { return {0, std::min(sizeHint().height(), cap())}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        // A new width wraps the texts anew: the height they need follows.
        if (event->size().width() != event->oldSize().width()) updateGeometry();
    }

private:
    int cap() const {
        const int windowHeight = window() ? window()->height() : 0;
        return std::max(windowHeight / windowShareDivisor, 2 * fontMetrics().height() + 40);
    }
};

}  // namespace

InterruptedWorkBanner::InterruptedWorkBanner(AppState& appState, QWidget* parent)
    : QWidget(parent), appState_(appState), scroll_(new FittingScrollArea(this)) {
    setObjectName("interruptedWorkBanner");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_->setObjectName("interruptedWorkScroll");
    auto* content = new QWidget;
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(8, 4, 8, 4);
    column_->setSpacing(4);
    scroll_->setWidget(content);
    // The scroll area paints nothing of its own: the banners sit on the sidebar's colour.
    scroll_->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    layout->addWidget(scroll_);
    connect(&appState_, &AppState::interruptedWorkChanged, this, &InterruptedWorkBanner::showFindings);
    showFindings();
}

QMessageBox* InterruptedWorkBanner::removalConfirmation() const { return confirmation_; }

void InterruptedWorkBanner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The column's cap is a share of the window's height: it follows the window's resizing.
    window()->installEventFilter(this);
}

bool InterruptedWorkBanner::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().height() != resize->oldSize().height()) scroll_->updateGeometry();
    }
    return QWidget::eventFilter(watched, event);
}

void InterruptedWorkBanner::showFindings() {
    // A finding's own Dismiss may be what asked for this: its banner goes once the click ends.
    for (Banner* entry : entries_) {
        entry->hide();
        column_->removeWidget(entry);
        entry->deleteLater();
    }
    entries_.clear();
    for (const InterruptedWork& work : appState_.interruptedWork()) entries_.push_back(addEntry(work));
    setVisible(!entries_.empty());
    scroll_->updateGeometry();
}

Banner* InterruptedWorkBanner::addEntry(const InterruptedWork& work) {
    auto* entry = new Banner(Banner::Kind::warning, Banner::Size::compact, scroll_->widget());
    entry->setObjectName("interruptedWorkEntry");
    entry->placeButtonsBelowText();
    const QString message = QString::fromStdString(work.message());
    entry->setMessage(message);
    entry->textLabel()->setObjectName("interruptedWorkMessage");
    entry->textLabel()->setToolTip(plainToolTip(message));
    if (work.kind == InterruptedWork::Kind::unfinishedSite) {
        QPushButton* remove = entry->addButton("Remove…");
        remove->setObjectName("interruptedWorkRemove");
        connect(remove, &QPushButton::clicked, this, [this, work] { askToRemove(work); });
    }
    QPushButton* dismiss = entry->addButton("Dismiss");
    dismiss->setObjectName("interruptedWorkDismiss");
    connect(dismiss, &QPushButton::clicked, this, [this, work] { appState_.dismissInterruptedWork(work); });
    column_->addWidget(entry);
    return entry;
}

void InterruptedWorkBanner::askToRemove(const InterruptedWork& work) {
    if (confirmation_) return;
    const Confirmation confirmation{
        "removeUnfinishedSite",
        "Remove the unfinished site?",
        QString("This removes the containers and the database that the unfinished creation may have left, and the "
                "folder %1 with everything in it.")
            .arg(QString::fromStdString(work.folder.string())),
        {{"Remove Containers, Database and Folder", "confirmRemoveUnfinishedSite"}},
        "cancelRemoveUnfinishedSite",
    };
    QPointer self(this);
    confirmation_ = confirmation.open(window(), [self, work](std::optional<std::size_t> chosen) {
        if (self && chosen) self->removeUnfinishedSite(work);
    });
}

void InterruptedWorkBanner::removeUnfinishedSite(const InterruptedWork& work) {
    // A failure is told in the windows: this banner may be gone by then.
    appState_.removeUnfinishedSite(work, [&appState = appState_](const std::optional<TaskError>& error) {
        if (error) emit appState.noticePosted(QString::fromStdString(error->message));
    });
}

}  // namespace qvrn
