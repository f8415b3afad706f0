// Reading damaged 8-bit grey images ("CIG8"): the whole input is the node's
// payload inside a world. A payload that reads must write back the same
// bytes it was read from (up to the end of its grey field).
#include "blockbuffer.h"
#include "chunkstream.h"
#include "greyimage.h"
#include "imageclone.h"
#include "worldcontainer.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::vector<uint8_t> Written(CChunkNode &node)
{
    CBlockBuffer buffer;
    {
        CChunkStream writer(&buffer, true);
        node.Write(writer);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(buffer.GetSize()));
    if (!bytes.empty())
        buffer.ReadOut(bytes.data());
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!RegisterWorldClasses())
        return 0;
    CWorldContainer world;
    auto *node = new CGreyImageNode;
    world.AddTexture(node);
    CBlockBuffer buffer;
    const auto length = static_cast<uint32_t>(size);
    const uint8_t prefix[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    buffer.Write(prefix, 4);
    if (size > 0)
        buffer.Write(data, static_cast<int32_t>(size));
    CChunkStream raw(&buffer, false);
    bool read = false;
    {
        CChunkStream payload(&raw);
        read = node->Read(payload);
    }
    if (read) {
        const std::vector<uint8_t> again = Written(*node);
        if (again.size() > size || std::memcmp(again.data(), data, again.size()) != 0)
            __builtin_trap();
    }
    if (const uint8_t *pixels = node->GetPixels()) {
        volatile uint8_t last = pixels[static_cast<size_t>(node->GetWidth()) * node->GetHeight() * 4 - 1];
        (void)last;
    }
    std::unique_ptr<CTextureNode> copy(CloneImageNode(node));
    world.Tick();
    return 0;
}
