// The inflater on arbitrary bytes. The first byte chooses whether the rest
// is taken as a whole container or as a raw stream given a container header
// (so that most inputs reach the block decoder). Whatever decodes must carry
// a matching trailer; whatever is decoded must compress and decode again.
#include "blockstream.h"
#include "deflatecontainer.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<uint8_t> input;
    if ((data[0] & 1) == 0)
        input = {8, 0};
    input.insert(input.end(), data + 1, data + size);
    CBlockStream *stream = nullptr;
    int32_t result = DeflateDecompressBlock(input.data(), static_cast<uint32_t>(input.size()), &stream);
    if (result < 0) {
        if (stream != nullptr)
            std::abort();
        return 0;
    }
    if (stream == nullptr || stream->GetUnread() != static_cast<uint32_t>(result))
        std::abort();
    std::vector<uint8_t> decoded(static_cast<size_t>(result));
    uint32_t count = 0;
    stream->Read(decoded.data(), static_cast<uint32_t>(decoded.size()), &count);
    delete stream;
    CBlockStream *packed = nullptr;
    int32_t packedSize = DeflateCompressBlock(decoded.data(), count, &packed);
    if (packedSize < 12 || packed == nullptr)
        std::abort();
    std::vector<uint8_t> container(static_cast<size_t>(packedSize));
    packed->Read(container.data(), static_cast<uint32_t>(container.size()), &count);
    delete packed;
    CBlockStream *again = nullptr;
    if (DeflateDecompressBlock(container.data(), count, &again) != result)
        std::abort();
    std::vector<uint8_t> back(static_cast<size_t>(result));
    again->Read(back.data(), static_cast<uint32_t>(back.size()), &count);
    delete again;
    if (back != decoded)
        std::abort();
    return 0;
}
