#pragma once

#include "platform/Clock.h"

#include <QLabel>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace qvrn {

// A text of the time since an instant ("5 minutes ago"), kept current while shown: every
// second while the instant is under a minute old, then once a minute. Plain text.
class RelativeTimeLabel : public QLabel {
    Q_OBJECT
public:
    // Words for the time from `then` to `now`.
    using Wording = std::function<QString(TimePoint then, TimePoint now)>;

    explicit RelativeTimeLabel(Wording wording, QWidget* parent = nullptr);
    // `format` holds "%1" where the elapsed time goes ("Checked %1 ago").
    static Wording elapsed(QString format);

    // Without a time the label shows `placeholder`.
    void setTime(std::optional<TimePoint> time, QString placeholder = {});
    // "1 minute", "3 hours", "12 seconds": the largest whole unit of the time since `then`.
    static QString elapsedText(TimePoint then, TimePoint now);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    Wording wording_;
    std::optional<TimePoint> time_;
    QString placeholder_;
    QTimer timer_;
};

}  // namespace qvrn
