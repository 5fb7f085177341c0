/*
 * Checks that siteStatusLook gives each SiteStatus its badge colour, whether the changing ring is
 * drawn, and its word; only the two passing statuses, starting and stopping, have the ring, and
 * they share one colour.
 */
#include "runtime/SiteStatusLook.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvrn {
namespace {

TEST(SiteStatusLook, ColourRingAndWordPerStatus) {
    struct Case {
        SiteStatus status;
        StatusBadge::Look look;
    };
    const std::vector<Case> cases{
        {SiteStatus::stopped, {QColor("#8e8e93"), false, "Stopped"}},
        {SiteStatus::starting, {QColor("#ff9500"), true, "Starting"}},
        {SiteStatus::running, {QColor("#34c759"), false, "Running"}},
        {SiteStatus::stopping, {QColor("#ff9500"), true, "Stopping"}},
        {SiteStatus::error, {QColor("#ff3b30"), false, "Error"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(siteStatusLook(c.status), c.look) << c.look.word.toStdString();
    }
}

}  // namespace
}  // namespace qvrn
