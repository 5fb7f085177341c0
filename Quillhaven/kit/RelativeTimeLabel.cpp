/*
 * Shows a wording of the time since a stored instant, or a placeholder when none is set. A timer
 * refreshes it only while the label is shown. Each refresh reads the system clock and sets the
 * text through the Wording function. It then sets the timer to one second while the instant is
 * under a minute old, and to one minute after.
 */
#include "kit/RelativeTimeLabel.h"

#include <chrono>

namespace qvrn {

RelativeTimeLabel::RelativeTimeLabel(Wording wording, QWidget* parent) : QLabel(parent), wording_(std::move(wording)) {
    setTextFormat(Qt::PlainText);
    // Seconds count up while young; a minute is enough once the text speaks of minutes.
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &RelativeTimeLabel::refresh);
}

RelativeTimeLabel::Wording RelativeTimeLabel::elapsed(QString format) {
    // The format is moved into the closure, so each returned Wording holds its own copy.
    return [format = std::move(format)](TimePoint then, TimePoint now) { return format.arg(elapsedText(then, now)); };
}

void RelativeTimeLabel::setTime(std::optional<TimePoint> time, QString placeholder) {
    // The refresh runs at once, so the text changes even while the label is hidden and its timer
    // stopped.
    time_ = time;
    placeholder_ = std::move(placeholder);
    refresh();
}

QString RelativeTimeLabel::elapsedText(TimePoint then, TimePoint now) {
    using namespace std::chrono;
    // Clamped at 0, so an instant in the future reads "0 seconds".
    const long long seconds = std::max<long long>(0, duration_cast<std::chrono::seconds>(now - then).count());
    struct Unit {
        long long seconds;
        const char* one;
        const char* many;
    };
    // Largest unit first, so the first one the seconds reach wins: 5400 seconds passes year, month
    // and day, then gives 5400 / 3600 = 1 hour.
    static constexpr Unit units[] = {
        {365LL * 86400, "year", "years"}, {30LL * 86400, "month", "months"}, {86400, "day", "days"},
        {3600, "hour", "hours"},          {60, "minute", "minutes"},
    };
    for (const Unit& unit : units) {
        if (seconds >= unit.seconds) {
            const long long count = seconds / unit.seconds;
            return QString::number(count) + " " + (count == 1 ? unit.one : unit.many);
        }
    }
    // Under a minute the seconds themselves are counted.
    return QString::number(seconds) + (seconds == 1 ? " second" : " seconds");
}

void RelativeTimeLabel::refresh() {
    if (!time_) {
        setText(placeholder_);
        return;
    }
    const TimePoint now = systemClock()();
    setText(wording_(*time_, now));
    // Example: an instant 30 s old sets 1000 ms; once it is 60 s old, 60 000 ms.
    timer_.setInterval(now - *time_ < std::chrono::minutes(1) ? 1000 : 60'000);
}

void RelativeTimeLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    refresh();
    // The text is refreshed before the timer starts, since it may have gone stale while hidden;
    // while hidden the label neither reads the clock nor repaints.
    timer_.start();
}

void RelativeTimeLabel::hideEvent(QHideEvent* event) {
    QLabel::hideEvent(event);
    timer_.stop();
}

}  // namespace qvrn
