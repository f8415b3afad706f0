// The inflater on arbitrary bytes. The first byte chooses whether the rest
// is taken as a whole container or as a raw stream given a container header
// (so that most inputs reach the block decoder). Whatever decodes must carry
// a matching trailer; whatever is decoded must compress and decode again.
// The raw stream is also decoded straight into memory: into exactly the
// decoded size it gives the same bytes, one byte less is refused, and a
// stream the front end refuses as damaged is refused the same way.
#include "blockstream.h"
#include "deflatecontainer.h"
#include "deflateengine.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Decodes into a buffer of exactly capacity bytes, so that any write past
// it is caught.
int32_t InflateRaw(const std::vector<uint8_t> &input, uint32_t capacity, std::vector<uint8_t> *out)
{
    const uint8_t *raw = input.data() + 2;
    uint32_t size = static_cast<uint32_t>(input.size() - 2);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity == 0 ? 1 : capacity]);
    uint32_t written = 0;
    DeflateLock();
    int32_t status = DeflateEngine().InflateRaw(raw, size, buffer.get(), capacity, &written);
    DeflateUnlock();
    if (written > capacity)
        std::abort();
    out->assign(buffer.get(), buffer.get() + written);
    return status;
}

} // namespace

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
        if (input.size() >= 2 && input[0] == 8 &&
            (result == -DEFLATE_BAD_CODE || result == -DEFLATE_BAD_BLOCK_TYPE)) {
            std::vector<uint8_t> raw;
            int32_t status = InflateRaw(input, 1u << 16, &raw);
            if (status != -result && status != DEFLATE_WRITE_FAILED)
                std::abort();
        }
        return 0;
    }
    if (stream == nullptr || stream->GetUnread() != static_cast<uint32_t>(result))
        std::abort();
    std::vector<uint8_t> decoded(static_cast<size_t>(result));
    uint32_t count = 0;
    stream->Read(decoded.data(), static_cast<uint32_t>(decoded.size()), &count);
    delete stream;
    std::vector<uint8_t> raw;
    if (InflateRaw(input, count, &raw) != DEFLATE_OK || raw != decoded)
        std::abort();
    if (count > 0 && InflateRaw(input, count - 1, &raw) != DEFLATE_WRITE_FAILED)
        std::abort();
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
