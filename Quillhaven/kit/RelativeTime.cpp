/*
 * Turns the time between two instants into coarse English words, using the largest unit from
 * minutes to years.
 */
#include "kit/RelativeTime.h"

#include <chrono>

namespace qvrn::RelativeTime {

namespace {

// A count of 1 gives the singular "1 minute ago"; any other count adds an s.
QString ago(long long count, const char* unit) {
    return count == 1 ? QStringLiteral("1 %1 ago").arg(QLatin1String(unit))
                      : QStringLiteral("%1 %2s ago").arg(count).arg(QLatin1String(unit));
}

}  // namespace

QString text(TimePoint date, TimePoint now) {
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now - date).count();
    // A negative difference, from a date in the future, also lands here.
    if (seconds < 60) return QStringLiteral("just now");
    const long long minutes = seconds / 60;
    if (minutes < 60) return ago(minutes, "minute");
    const long long hours = minutes / 60;
    if (hours < 24) return ago(hours, "hour");
    const long long days = hours / 24;
    if (days < 7) return ago(days, "day");
    // Example: 20 days gives 20 / 7 = 2 weeks; a month counts as 30 days and a year as 365.
    if (days < 30) return ago(days / 7, "week");
    if (days < 365) return ago(days / 30, "month");
    return ago(days / 365, "year");
}

}  // namespace qvrn::RelativeTime
