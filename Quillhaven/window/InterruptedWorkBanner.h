#pragma once

#include "transfer/InterruptedWork.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

class QMessageBox;
class QScrollArea;
class QVBoxLayout;

namespace qvrn {

class AppState;
class Banner;

// Says above the site list what a run that was killed left behind (see InterruptedWork) and
// what became of it: one warning per finding, each whole, in a column that scrolls once it
// would take more than a part of the window, so the site list keeps its room. Each finding
// stays until dismissed in any window; an unfinished site can be removed from here, after a
// question. Hidden when there is nothing to say.
class InterruptedWorkBanner : public QWidget {
    Q_OBJECT
public:
    explicit InterruptedWorkBanner(AppState& appState, QWidget* parent = nullptr);

    // The findings' banners, in the order of AppState::interruptedWork().
    std::vector<Banner*> entries() const { return entries_; }
    QScrollArea* scrollArea() const { return scroll_; }
    // The open question about removing an unfinished site, if any.
    QMessageBox* removalConfirmation() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showFindings();
    Banner* addEntry(const InterruptedWork& work);
    void askToRemove(const InterruptedWork& work);
    void removeUnfinishedSite(const InterruptedWork& work);

    AppState& appState_;
    QScrollArea* scroll_;
    QVBoxLayout* column_;
    std::vector<Banner*> entries_;
    QPointer<QMessageBox> confirmation_;
};

}  // namespace qvrn
