/*
 * Checks that a newly made UUID passes the library's own UUID check.
 */
#include "platform/Uuid.h"

#include <gtest/gtest.h>

TEST(Smoke, Uuid) { EXPECT_TRUE(qvrn::isUuid(qvrn::makeUuid())); }
