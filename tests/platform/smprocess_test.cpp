#include "smprocess.h"

#include <gtest/gtest.h>

TEST(Process, StartsOnlyAnExistingProgramByAbsolutePath)
{
    struct Case
    {
        const char *Path;
        bool Started;
    };
    const Case cases[] = {
        {"/bin/true", true},
        {"/bin/sh", true}, // reads an empty standard input and ends
        {"/nonexistent/program", false},
        {"true", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SMStartDetached(c.Path, {"-c", "exit 0"}), c.Started) << c.Path;
}
