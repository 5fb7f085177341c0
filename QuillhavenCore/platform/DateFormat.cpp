/*
 * Converts time points to and from fixed-pattern text. The three formatters break a time into
 * calendar fields with the C library and print them with snprintf. The parser walks the text once
 * with a shared position, which the digits and expect helpers advance only when they succeed. It
 * checks field ranges, then the calendar date, and then builds the UTC instant with std::chrono,
 * so no C time zone state takes part in parsing.
 */
#include "platform/DateFormat.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace qvrn {

namespace {

// Floors to whole seconds first, so a time just before a second boundary, including one before
// 1970, prints as the earlier second rather than rounding toward zero; gmtime_r fills the fields
// without the process time zone.
std::tm utcParts(TimePoint time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    return parts;
}

// Reads exactly `count` digits at `pos`.
bool digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
    // pos moves only on success; a failure can leave value half built, which the callers discard
    // by returning nullopt.
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

// Consumes one exact character, case included, so a lower-case 't' or 'z' fails.
bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::string formatIso8601(TimePoint time) {
    const std::tm t = utcParts(time);
    // 80 bytes hold the longest text that six int fields can print, so snprintf never truncates.
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buffer;
}

std::string formatCompactUtc(TimePoint time) {
    const std::tm t = utcParts(time);
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buffer;
}

std::string formatLocalTimeOfDay(TimePoint time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm t{};
    ::localtime_r(&seconds, &t);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return buffer;
}

std::optional<TimePoint> parseIso8601(std::string_view text) {
    std::size_t pos = 0;
    int year, month, day, hour, minute, second;
    if (!digits(text, pos, 4, year) || !expect(text, pos, '-') || !digits(text, pos, 2, month) ||
        !expect(text, pos, '-') || !digits(text, pos, 2, day) || !expect(text, pos, 'T') ||
        !digits(text, pos, 2, hour) || !expect(text, pos, ':') || !digits(text, pos, 2, minute) ||
        !expect(text, pos, ':') || !digits(text, pos, 2, second)) {
        return std::nullopt;
    }
    // These are coarse ranges only; a day such as 31 in April passes here and is caught by
    // date.ok() below. A second of 60 is accepted and adds up to the first second of the next
    // minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    // A time point counts nanoseconds in 64 bits: years before 1678 or after 2261 do not fit.
    if (year < 1678 || year > 2261) return std::nullopt;
    std::chrono::nanoseconds fraction{0};
    // Each digit weighs a tenth of the one before: '.25' gives 2*100 ms + 5*10 ms = 250 ms. From
    // the tenth digit on the scale is 0, so further digits are read but add nothing; a dot with no
    // digits fails.
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        long long scale = 100'000'000;
        const std::size_t start = pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            fraction += std::chrono::nanoseconds((text[pos] - '0') * scale);
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    // The offset takes the sign of the text: '+02:00' is 120 minutes and '-0530' is -330; the
    // colon is optional.
    int offsetMinutes = 0;
    if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh, om;
        if (!digits(text, pos, 2, oh)) return std::nullopt;
        if (pos < text.size() && text[pos] == ':') ++pos;
        if (!digits(text, pos, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offsetMinutes = sign * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    // Trailing text of any kind fails.
    if (pos != text.size()) return std::nullopt;

    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok()) return std::nullopt;
    const auto midnight = std::chrono::sys_days(date);
    const auto local =
        midnight + std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
    // Local time minus the offset is UTC, so 12:30:05+02:00 becomes 10:30:05Z. The fraction is
    // added afterwards, so '2024-05-01T12:30:05.25+02:00' yields 10:30:05.250 UTC.
    const auto utc = local - std::chrono::minutes(offsetMinutes);
    return std::chrono::time_point_cast<TimePoint::duration>(utc + fraction);
}

}  // namespace qvrn
