/*
 * Formats signed byte counts in decimal units, rounding to each unit's number of fraction digits
 * and moving up a unit whenever rounding reaches 1000.
 */
#include "platform/ByteCount.h"

#include <cmath>
#include <cstdio>

namespace qvrn {

namespace {

// Drops trailing zeros of the fraction ("1.20" -> "1.2", "3.00" -> "3").
std::string trimmed(double value, int fractionDigits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", fractionDigits, value);
    std::string text(buffer);
    // Trims only when a fraction was printed, so a whole "1000" or "120" keeps its zeros.
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

}  // namespace

std::string formatByteCount(std::int64_t bytes) {
    if (bytes == 0) return "Zero KB";
    const bool negative = bytes < 0;
    const double magnitude = std::fabs(static_cast<double>(bytes));
    const std::string sign = negative ? "-" : "";
    if (magnitude < 1000) {
        // Counts under 1000 are shown exactly, singular only for exactly one.
        return sign + std::to_string(static_cast<long long>(magnitude)) + (magnitude == 1 ? " byte" : " bytes");
    }
    // Kilobytes show no fraction, megabytes one digit, larger units two.
    static constexpr struct {
        const char* name;
        int fractionDigits;
    } units[] = {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}};
    double value = magnitude / 1000;
    std::size_t unit = 0;
    for (;;) {
        const double scale = std::pow(10.0, units[unit].fractionDigits);
        const double rounded = std::round(value * scale) / scale;
        // Rounding before the comparison moves a count up a unit when it would print as 1000:
        // 999,950 bytes gives 999.95, which rounds to 1000 KB, so it becomes 0.99995 MB, printed
        // as "1 MB"; exabytes are the last unit and take any larger value.
        if (rounded < 1000 || unit + 1 == std::size(units)) {
            return sign + trimmed(rounded, units[unit].fractionDigits) + " " + units[unit].name;
        }
        value /= 1000;
        ++unit;
    }
}

}  // namespace qvrn
