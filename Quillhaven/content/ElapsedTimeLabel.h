#pragma once

#include "platform/Clock.h"

#include <QLabel>
#include <QTimer>

#include <optional>

namespace qvrn {

// "5 minutes ago" style text of the time since an instant, kept current while shown.
// `format` holds "%1" where the elapsed time goes ("Checked %1 ago").
class ElapsedTimeLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElapsedTimeLabel(QString format, QWidget* parent = nullptr);

    // Without a time the label shows `placeholder`.
    void setTime(std::optional<TimePoint> time, QString placeholder = {});
    // "1 minute", "3 hours", "12 seconds": the largest whole unit of the time since `then`.
    static QString elapsedText(TimePoint then, TimePoint now);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    QString format_;
    std::optional<TimePoint> time_;
    QString placeholder_;
    QTimer timer_;
};

}  // namespace qvrn
