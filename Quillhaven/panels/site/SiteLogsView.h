#pragma once

#include "kit/Card.h"

class QCheckBox;
class QPlainTextEdit;
class QPropertyAnimation;
class QToolButton;

namespace qvrn {

class SiteLogsController;

// The "Logs" card: the live lines of the site's containers with auto-scroll, clear and
// pause or resume. It starts following when first shown; its controller ends the log
// process when the panel goes.
class SiteLogsView : public Card {
    Q_OBJECT
public:
    SiteLogsView(SiteLogsController* controller, QWidget* parent = nullptr);

    SiteLogsController* controller() const { return controller_; }
    QPlainTextEdit* logArea() const { return area_; }
    QToolButton* streamButton() const { return streamButton_; }
    QCheckBox* autoScrollSwitch() const { return autoScroll_; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void appendLines(const QStringList& lines, int dropped);
    void updateStreamButton();

    SiteLogsController* controller_;
    QPlainTextEdit* area_;
    QToolButton* streamButton_;
    QToolButton* clearButton_;
    QCheckBox* autoScroll_;
    QPropertyAnimation* scroll_;
    bool started_ = false;
};

}  // namespace qvrn
