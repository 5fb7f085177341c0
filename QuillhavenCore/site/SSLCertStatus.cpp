/*
 * Works out a site's certificate state by running openssl x509 on ssl/server.crt and reading the
 * notAfter line it prints. parseEndDate splits the output into lines. parseDate checks the five
 * blank-separated fields with the number and month helpers, then builds a UTC time point.
 */
#include "site/SSLCertStatus.h"

#include "site/ShellRunner.h"

#include <array>
#include <charconv>
#include <vector>

namespace qvrn {
namespace {

// A run of spaces and tabs counts as one separator and leading blanks are skipped, so openssl's
// padded "Jan  2" gives "Jan" and "2".
std::vector<std::string_view> splitBlanks(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t position = 0;
    while (position < text.size()) {
        const auto start = text.find_first_not_of(" \t", position);
        if (start == std::string_view::npos) break;
        const auto end = std::min(text.find_first_of(" \t", start), text.size());
        pieces.push_back(text.substr(start, end - start));
        position = end;
    }
    return pieces;
}

// The length bounds are checked before parsing, and from_chars must use up every character, so
// "2x" is refused.
std::optional<int> number(std::string_view text, std::size_t minDigits, std::size_t maxDigits) {
    if (text.size() < minDigits || text.size() > maxDigits) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<unsigned> month(std::string_view text) {
    constexpr std::array<std::string_view, 12> names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return static_cast<unsigned>(i + 1);
    }
    return std::nullopt;
}

// "MMM d HH:mm:ss yyyy zzz" in GMT, English month names.
std::optional<TimePoint> parseDate(const std::vector<std::string_view>& pieces) {
    // Only GMT or UTC is accepted, because no offset is applied to the fields.
    if (pieces.size() != 5 || (pieces[4] != "GMT" && pieces[4] != "UTC")) return std::nullopt;
    const auto monthNumber = month(pieces[0]);
    const auto day = number(pieces[1], 1, 2);
    const auto year = number(pieces[3], 4, 4);
    const std::string_view time = pieces[2];
    if (!monthNumber || !day || !year || time.size() != 8 || time[2] != ':' || time[5] != ':') {
        return std::nullopt;
    }
    const auto hour = number(time.substr(0, 2), 2, 2);
    const auto minute = number(time.substr(3, 2), 2, 2);
    const auto second = number(time.substr(6, 2), 2, 2);
    if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*monthNumber),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // year_month_day decides calendar validity, so "Feb 30" fails here even though "30" passed the
    // digit-count check.
    if (!date.ok()) return std::nullopt;
    // "Jan 2 03:04:05 2035 GMT" becomes the sys_days of 2035-01-02 plus 3 h 4 min 5 s, cast to
    // TimePoint's duration.
    return std::chrono::time_point_cast<TimePoint::duration>(std::chrono::sys_days(date) + std::chrono::hours(*hour) +
                                                             std::chrono::minutes(*minute) +
                                                             std::chrono::seconds(*second));
}

}  // namespace

std::optional<TimePoint> SSLCertStatus::parseEndDate(std::string_view output) {
    constexpr std::string_view prefix = "notAfter=";
    std::size_t start = 0;
    // The <= makes sure a last line without a newline is still read: find gives npos there, the
    // min clamps it to the size, and start then moves past the end.
    while (start <= output.size()) {
        const auto end = std::min(output.find('\n', start), output.size());
        const std::string_view line = output.substr(start, end - start);
        // Only the first notAfter line counts; if its date does not parse, the result is nullopt
        // even when a later line would parse.
        if (line.starts_with(prefix)) return parseDate(splitBlanks(line.substr(prefix.size())));
        start = end + 1;
    }
    return std::nullopt;
}

SSLCertStatus SSLCertStatus::check(const std::filesystem::path& sitePath, TimePoint now, const std::string& openssl) {
    const auto certificate = sitePath / "ssl" / "server.crt";
    const auto key = sitePath / "ssl" / "server.key";
    std::error_code error;
    // A filesystem error makes exists return false, so an unreadable ssl directory reads as
    // notInstalled.
    if (!std::filesystem::exists(certificate, error) || !std::filesystem::exists(key, error)) {
        return notInstalled();
    }
    try {
        const ShellResult result =
            ShellRunner::shared().run(openssl, {"x509", "-noout", "-enddate", "-in", certificate.string()});
        if (!result.succeeded()) return invalid();
        const auto endDate = parseEndDate(result.stdout);
        if (!endDate) return invalid();
        // An end date equal to now counts as expired.
        return *endDate > now ? installed(*endDate) : expired(*endDate);
    } catch (const std::exception&) {
        return invalid();
    }
}

}  // namespace qvrn
