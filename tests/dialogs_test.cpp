#include "dialogs.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(Dialogs, WholeNumbersReachSixtyThreeBits) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(dialogs::parse_integer(" 9223372036854775807 ", 1, max), max);
    EXPECT_EQ(dialogs::parse_integer("1", 1, max), 1);
    for (const char* bad : {"", "  ", "0", "-5", "+5", "12a", "1 2", "9223372036854775808", "99999999999999999999",
                            "１２"})
        EXPECT_FALSE(dialogs::parse_integer(bad, 1, max)) << bad;
}

}  // namespace
