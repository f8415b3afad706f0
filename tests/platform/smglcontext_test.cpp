#include "smglcontext.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// A small context of its own cleared red and read back: the red of its
// first pixel, or why there is none.
std::string ClearedRed()
{
    SMOffscreenGL gl;
    if (!gl.Create(4, 4))
        return "no context";
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<uint8_t> pixels;
    gl.ReadImage(pixels);
    return std::to_string(pixels.at(2));
}

} // namespace

// The API a context is made for is each thread's own: a thread makes and
// draws with its context whichever thread made the first one (the process's
// check for a context, say, on the main thread before a render thread's).
TEST(OffscreenGL, EveryThreadMakesItsContextWhicheverThreadCameFirst)
{
    EXPECT_EQ(ClearedRed(), "255") << "first thread";
    std::string other;
    std::thread worker([&] { other = ClearedRed(); });
    worker.join();
    EXPECT_EQ(other, "255") << "second thread";
}
