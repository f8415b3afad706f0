/*
 * Checks that a program is started only when an absolute path leads to it, and that the processor
 * count follows the affinity mask of the calling thread rather than the number of processors in
 * the machine.
 */
#include "smprocess.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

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

// A thread held to one processor counts one; others count what they may use.
TEST(Process, CountsTheProcessorsTheThreadMayRunOn)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    EXPECT_EQ(SMUsableProcessorCount(), CPU_COUNT(&allowed));
    int held = 0;
    std::thread worker([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &one);
                break;
            }
        // Pid 0 means the calling thread, so only the worker is narrowed to one processor. If the
        // call fails, held stays 0 and the check after the join reports it.
        if (sched_setaffinity(0, sizeof(one), &one) == 0)
            held = SMUsableProcessorCount();
    });
    worker.join();
    EXPECT_EQ(held, 1);
}
