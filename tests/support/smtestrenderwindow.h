#pragma once
// A render window for tests: a client size, an optional GL surface of its
// own (an off-screen context standing in for the host's GL widget), and the
// last image handed to it.

#include "smglcontext.h"
#include "smrenderwindow.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

class SMTestRenderWindow : public SMRenderWindow
{
  public:
    SMTestRenderWindow(int width, int height, bool withGLSurface = false) : FWidth(width), FHeight(height)
    {
        if (withGLSurface) {
            FSurface = std::make_unique<SMOffscreenGL>();
            if (!FSurface->Create(width, height))
                FSurface.reset();
        }
    }

    void GetClientSize(int &width, int &height) override
    {
        width = FWidth;
        height = FHeight;
    }
    void PaintNow() override { ++FPaints; }
    bool MakeGLCurrent() override { return FSurface && FSurface->MakeCurrent(); }
    void PresentGL() override
    {
        ++FPresents;
        if (FSurface) {
            FSurface->ReadImage(FImage);
            FImageWidth = FSurface->GetWidth();
            FImageHeight = FSurface->GetHeight();
        }
    }
    void ShowImage(const uint8_t *pixels, int width, int height) override
    {
        FImage.assign(pixels, pixels + size_t(width) * size_t(height) * 4);
        FImageWidth = width;
        FImageHeight = height;
        ++FShown;
    }

    // The last image as 0xAARRGGBB words, row by row from the top.
    std::vector<uint32_t> Words() const
    {
        std::vector<uint32_t> words(FImage.size() / 4);
        if (!words.empty())
            std::memcpy(words.data(), FImage.data(), words.size() * 4);
        return words;
    }

    // The pixel as 0xAARRGGBB, (0, 0) the top-left corner.
    uint32_t Pixel(int x, int y) const
    {
        if (x < 0 || y < 0 || x >= FImageWidth || y >= FImageHeight)
            return 0;
        uint32_t value = 0;
        std::memcpy(&value, &FImage[(size_t(y) * size_t(FImageWidth) + size_t(x)) * 4], 4);
        return value;
    }

    int FWidth;
    int FHeight;
    int FPaints = 0;
    int FPresents = 0;
    int FShown = 0; // images handed over by ShowImage
    std::unique_ptr<SMOffscreenGL> FSurface;
    std::vector<uint8_t> FImage;
    int FImageWidth = 0;
    int FImageHeight = 0;
};

// How far two 0xAARRGGBB colours are apart in their largest colour channel.
inline int SMColourDistance(uint32_t a, uint32_t b)
{
    int distance = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        distance = std::max(distance, d < 0 ? -d : d);
    }
    return distance;
}
