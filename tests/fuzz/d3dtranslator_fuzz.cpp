// The Direct3D device's tile distribution and list translator on arbitrary
// queued triangles, against the recording layer: the bytes give the target
// and tile sizes, up to eight state blocks of sixteen words (any header,
// handles that may or may not name a texture or ramp) and a chain of
// triangles (block, leading and vertex words bit for bit, so NaN,
// infinities and huge values occur). Every triangle is sorted into the
// tiles (cut where it straddles them) and each tile's chain is translated
// onto the layer; each draw must come as whole triangles of a vertex format
// with words, its vertices readable to the end.
#include "d3ddevicebase.h"
#include "d3dprimitivebuffer.h"
#include "d3dtexture.h"
#include "d3dtilegrid.h"
#include "fuzzbytes.h"
#include "renderqueue.h"
#include "rendertables.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

class CFuzzDevice : public CD3DDeviceBase
{
  public:
    void SetProjection(float width, float height)
    {
        FViewCentreX = width / 2;
        FViewHalfWidth = -width / 2;
        FViewCentreY = FViewHalfHeight = height / 2;
        FZNearScaled = -0.01f;
    }
    bool Init() override { return true; }
    uint32_t GetType() override { return 0; }
    bool SetSize(int32_t, int32_t) override { return true; }
    bool DrawLists(RenderBatch *, RenderNode *) override { return true; }
    bool AcceptsBumpBatches() override { return false; }
    bool SetInterlaced(int32_t) override { return true; }
    bool SetField(int32_t) override { return true; }
    float *PrepareView(float *out) override { return out; }
    float GetLightCoordScale() override { return 0; }
    float GetLightCoordOffset() override { return 0; }
    bool SetDepthOnlyClear() override { return true; }
    void ForgetObjects() { ClearObjects(); }
};

// The device the translator draws through: the layer's own, checked on the
// way. Each draw must come as whole triangles of a vertex format with words,
// every word readable; states, textures and draws then go on to the layer,
// whose answers the translator gets. The layer only records, without its
// text log: logging every call and copying every state table into each draw
// cost far more than the translation under test.
class CCheckingDevice : public SMD3DDevice3
{
  public:
    explicit CCheckingDevice(SMD3DDevice3 *inner) : FInner(inner) { FInner->AddRef(); }
    int32_t GetDirect3D(SMDirect3D **direct3D) override { return FInner->GetDirect3D(direct3D); }
    int32_t AddViewport(SMD3DViewport *viewport) override { return FInner->AddViewport(viewport); }
    int32_t SetCurrentViewport(SMD3DViewport *viewport) override
    {
        return FInner->SetCurrentViewport(viewport);
    }
    int32_t BeginScene() override { return FInner->BeginScene(); }
    int32_t EndScene() override { return FInner->EndScene(); }
    int32_t SetRenderState(uint32_t state, uint32_t value) override
    {
        return FInner->SetRenderState(state, value);
    }
    int32_t SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) override
    {
        return FInner->SetTextureStageState(stage, type, value);
    }
    int32_t SetTexture(uint32_t stage, SMD3DTexture2 *texture) override
    {
        return FInner->SetTexture(stage, texture);
    }
    int32_t SetTransform(uint32_t state, const float *matrix) override
    {
        return FInner->SetTransform(state, matrix);
    }
    int32_t SetRenderTarget(SMDDSurface *surface, uint32_t flags) override
    {
        return FInner->SetRenderTarget(surface, flags);
    }
    int32_t DrawPrimitive(uint32_t type, uint32_t fvf, const void *vertices, uint32_t count,
                          uint32_t flags) override
    {
        const int words = SMD3DVertexWords(fvf);
        if (words <= 0 || count == 0 || count % 3 != 0 || vertices == nullptr)
            std::abort();
        // Every word is read, so a draw past its buffer is caught.
        const auto *at = static_cast<const uint32_t *>(vertices);
        uint32_t sum = 0;
        for (size_t i = 0; i < static_cast<size_t>(words) * count; ++i)
            sum += at[i];
        Sum += sum;
        ++Draws;
        return FInner->DrawPrimitive(type, fvf, vertices, count, flags);
    }
    int32_t EnumTextureFormats(int32_t (*callback)(SMDDPixelFormat *format, void *context),
                               void *context) override
    {
        return FInner->EnumTextureFormats(callback, context);
    }
    uint32_t Sum = 0;
    int32_t Draws = 0;

  protected:
    ~CCheckingDevice() override { FInner->Release(); }

  private:
    SMD3DDevice3 *FInner;
};

uint32_t U32(CByteReader &in)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(in.U8()) << (8 * i);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool tables = (BuildRampTables(), true);
    (void)tables;
    CByteReader in(data, size);
    // The layer's objects are made for each input, as a display makes them,
    // so that no texture or state one input leaves with the device reaches
    // the next.
    SMDirectDraw *dd = SMDirectDrawCreate(nullptr, true);
    SMDirect3D *d3d = nullptr;
    dd->QueryDirect3D(&d3d);
    SMDDSurfaceDesc desc;
    desc.Flags = SMDDSD_CAPS | SMDDSD_WIDTH | SMDDSD_HEIGHT;
    desc.Caps = SMDDSCAPS_3DDEVICE;
    desc.Width = desc.Height = 8;
    SMDDSurface *target = nullptr;
    dd->CreateSurface(&desc, &target);
    D3DChosenDevice chosen;
    d3d->EnumDevices(EnumDevicesCallback, &chosen);
    SMD3DDevice3 *device3 = nullptr;
    d3d->CreateDevice(chosen.guid, target, &device3);
    device3->BeginScene();
    auto *checking = new CCheckingDevice(device3);
    {
        // A device copies its generated textures (4 MB) when made, which
        // would cost more than the input: one serves every input, with its
        // object table emptied as a frame would.
        static CFuzzDevice device;
        device.ForgetObjects();
        CD3DTextureCache cache;
        cache.SetDirectDraw(dd);
        cache.FTextureFormat = {32,         SMDDPF_RGB | SMDDPF_ALPHAPIXELS, 0, 32, 0xFF0000, 0xFF00, 0xFF,
                                0xFF000000u};
        CD3DPrimitiveBuffer translator;
        translator.Init(&device, &cache, checking, 64 + in.U8() * 16);
        const int32_t width = 1 + (in.U8() | (in.U8() & 7) << 8), height = 1 + (in.U8() | (in.U8() & 7) << 8);
        // Tiles as the device makes them (2 to 4 per row and column), or
        // up to four times larger.
        auto tile = [](int32_t span, uint8_t shift) {
            int32_t t = 2;
            while (4 * t <= span)
                t <<= 1;
            return t << (shift % 3);
        };
        const int32_t tileWidth = tile(width, in.U8()), tileHeight = tile(height, in.U8());
        device.SetProjection(static_cast<float>(width), static_cast<float>(height));
        // Objects the handles may name.
        CTextureNode image(3, 5, std::vector<uint8_t>(60, 0x40));
        std::vector<uint32_t> ramp(256, 0x00808080u);
        device.MakeHandle(ERenderObject::Texture, &image);
        device.MakeHandle(ERenderObject::Ramp, ramp.data());
        CRenderQueue queue;
        CRenderPool *layer = queue.NewEntry();
        std::vector<uint32_t *> blocks;
        const int32_t blockCount = 1 + in.U8() % 8;
        for (int32_t b = 0; b < blockCount; ++b) {
            uint32_t *block = layer->TakeWords(16);
            for (int32_t w = 0; w < 16; ++w)
                block[w] = U32(in);
            blocks.push_back(block);
        }
        const int32_t triangles = in.U8();
        for (int32_t t = 0; t < triangles && !in.Empty(); ++t) {
            RenderNode *node = layer->Alloc(1);
            layer->Append(node);
            node->commands = blocks[in.U8() % blocks.size()];
            // More than any block asks for: 3 leading words and 3 x 11 floats.
            node->vertices = layer->TakeWords(100);
            for (int32_t w = 0; w < 100; ++w)
                node->vertices[w] = U32(in);
        }
        CD3DTileGrid grid(width, height, tileWidth, tileHeight);
        grid.Distribute(layer->First(), layer);
        RenderNode end;
        for (int32_t tile = 0; tile < grid.GetTileCount(); ++tile) {
            translator.DrawLists(grid.Chain(tile, &end));
            translator.Flush();
        }
    }
    checking->EndScene();
    checking->Release();
    device3->Release();
    target->Release();
    d3d->Release();
    dd->Release();
    return 0;
}
