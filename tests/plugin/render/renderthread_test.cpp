// A render thread hands GL a texture's pixels and a QImage a frame that
// another thread of ours filled. Mesa and Qt read them inside their own code
// (a memcpy each), where the ThreadSanitizer lane's suppressions
// (race:swrast_dri.so, called_from_lib for Qt) hide any race, since they
// match any frame of either stack. The buffers pass here as the product must
// pass them: filled, then published under a lock the render thread takes
// before the hand-over. Left unpublished, the lane reports the race only
// with that library's entry taken out of its suppressions
// (tests/support/tsan.supp says how).

#include "smglcontext.h"

#include <QImage>

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const int SIDE = 64;

// Opaque texels that differ from their neighbours, so that a shifted or
// partly copied buffer shows.
uint32_t Texel(size_t i)
{
    return 0xFF000000u | static_cast<uint32_t>((i * 2654435761u) >> 8 & 0xFFFFFFu);
}

// A hand-over between two threads: one publishes, the other waits for it.
class CHandOver
{
  public:
    void Publish()
    {
        std::lock_guard<std::mutex> guard(FLock);
        FDone = true;
        FChanged.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> guard(FLock);
        FChanged.wait(guard, [this] { return FDone; });
    }

  private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FDone = false;
};

} // namespace

TEST(RenderThread, GLAndQImageTakeTheBuffersAnotherThreadFilled)
{
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    // One buffer for each reader, so that a race the sanitizer meets in one
    // does not leave the other unchecked.
    std::vector<uint32_t> texels(size_t(SIDE) * SIDE), frame(texels.size());
    CHandOver filled, taken;
    bool madeContext = false;
    std::vector<uint32_t> uploaded;
    QImage copied;
    std::thread render([&] {
        SMOffscreenGL gl;
        madeContext = gl.Create(SIDE, SIDE);
        filled.Wait();
        if (madeContext) {
            // Mesa copies the pixels into the texture on this thread.
            GLuint texture = 0;
            glGenTextures(1, &texture);
            glBindTexture(GL_TEXTURE_2D, texture);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, SIDE, SIDE, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
            uploaded.assign(texels.size(), 0);
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, uploaded.data());
            glDeleteTextures(1, &texture);
        }
        // A QImage over the frame, copied by Qt as a frame is for a window.
        copied =
            QImage(reinterpret_cast<const uchar *>(frame.data()), SIDE, SIDE, QImage::Format_ARGB32).copy();
        taken.Publish();
    });
    // The filling thread lives on until the buffers are taken, as a worker
    // does; the sanitizer forgets the accesses of a thread that has ended
    // once others take its place.
    std::thread filler([&] {
        for (size_t i = 0; i < texels.size(); ++i) {
            texels[i] = Texel(i);
            frame[i] = Texel(i);
        }
        filled.Publish();
        taken.Wait();
    });
    filler.join();
    render.join();

    ASSERT_TRUE(madeContext) << "no off-screen GL context";
    ASSERT_EQ(uploaded.size(), texels.size());
    ASSERT_EQ(copied.size(), QSize(SIDE, SIDE));
    int wrongTexture = 0, wrongImage = 0;
    for (size_t i = 0; i < texels.size(); ++i) {
        wrongTexture += uploaded[i] != Texel(i);
        wrongImage += copied.pixel(int(i % SIDE), int(i / SIDE)) != Texel(i);
    }
    EXPECT_EQ(wrongTexture, 0) << "texels the texture does not hold as filled";
    EXPECT_EQ(wrongImage, 0) << "pixels the image does not hold as filled";
}
