/*
 * Swaps the opener behind SMOpenUrl for one that records addresses, so nothing real is opened, and
 * puts the previous one back before checking the record.
 */
#include "smopenurl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(OpenUrl, EmptyAddressDoesNothingOthersReachTheOpener)
{
    std::vector<std::string> opened;
    SMOpenUrlFunction previous = SMSetOpenUrlFunction([&](const std::string &address) {
        opened.push_back(address);
        return true;
    });
    EXPECT_FALSE(SMOpenUrl(""));
    EXPECT_TRUE(SMOpenUrl("file:///tmp/x y.html"));
    SMSetOpenUrlFunction(previous);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "file:///tmp/x y.html");
}
