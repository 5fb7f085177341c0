/*
 * Checks that parseJson throws JsonDecodeError for numbers outside the range of a double, while
 * the largest 64-bit unsigned value and 1e308 still parse.
 */
#include "platform/StrictJson.h"

#include <gtest/gtest.h>

namespace qvrn {
namespace {

TEST(ParseJsonNumbers, NumbersBeyondADoubleAreDecodeErrors) {
    for (const char* text : {"1e999", "[2e621]", "{\"port\": -1e400}"}) {
        EXPECT_THROW(parseJson(text, "record"), JsonDecodeError) << text;
    }
    EXPECT_EQ(parseJson("[18446744073709551615, 1e308]", "record").size(), 2u);
}

}  // namespace
}  // namespace qvrn
