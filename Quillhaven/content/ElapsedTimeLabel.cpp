/*
 * Fills the format with the time since a stored instant. setTime stores the instant and refreshes
 * at once, a timer refreshes while the label is shown, and each refresh picks the next interval.
 * elapsedText reduces a span to its largest whole unit.
 */
#include "content/ElapsedTimeLabel.h"

#include <chrono>

namespace qvrn {

ElapsedTimeLabel::ElapsedTimeLabel(QString format, QWidget* parent) : QLabel(parent), format_(std::move(format)) {
    setTextFormat(Qt::PlainText);
    // Seconds count up while young; a minute is enough once the text speaks of minutes.
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &ElapsedTimeLabel::refresh);
}

void ElapsedTimeLabel::setTime(std::optional<TimePoint> time, QString placeholder) {
    time_ = time;
    placeholder_ = std::move(placeholder);
    refresh();
}

QString ElapsedTimeLabel::elapsedText(TimePoint then, TimePoint now) {
    using namespace std::chrono;
    // When now is earlier than then, for example after a clock moved back, the count is clamped to
    // 0 seconds.
    const long long seconds = std::max<long long>(0, duration_cast<std::chrono::seconds>(now - then).count());
    struct Unit {
        long long seconds;
        const char* one;
        const char* many;
    };
    static constexpr Unit units[] = {
        {365LL * 86400, "year", "years"}, {30LL * 86400, "month", "months"}, {86400, "day", "days"},
        {3600, "hour", "hours"},          {60, "minute", "minutes"},
    };
    for (const Unit& unit : units) {
        if (seconds >= unit.seconds) {
            // Units are tried largest first. For example, 7,500 seconds fails the day test but
            // passes 3,600, giving 7500 / 3600 = 2 "hours".
            const long long count = seconds / unit.seconds;
            return QString::number(count) + " " + (count == 1 ? unit.one : unit.many);
        }
    }
    return QString::number(seconds) + (seconds == 1 ? " second" : " seconds");
}

void ElapsedTimeLabel::refresh() {
    if (!time_) {
        setText(placeholder_);
        return;
    }
    const TimePoint now = systemClock()();
    setText(format_.arg(elapsedText(*time_, now)));
    // Under a minute the seconds change every second. After that the text changes at most once a
    // minute, so a 60 s interval is enough.
    timer_.setInterval(now - *time_ < std::chrono::minutes(1) ? 1000 : 60'000);
}

void ElapsedTimeLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    refresh();
    timer_.start();
}

void ElapsedTimeLabel::hideEvent(QHideEvent* event) {
    QLabel::hideEvent(event);
    timer_.stop();
}

}  // namespace qvrn
