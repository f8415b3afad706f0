// Memory-stream blocks from untrusted bytes: the block reader, inflating the
// payload, and the caches and strings that share the same stream. The
// corpus in corpus/memstream_fuzz holds an empty block, plain and
// compressed blocks, a truncated block, a block with a false size and a
// cache holding a string and a block.
#include "smcache.h"
#include "smfilehandler.h"
#include "smmemorystream.h"
#include "smstring.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    SMMemoryStream source;
    source.Write(data, static_cast<int32_t>(size));

    SMMemoryStream block;
    int result = block.LoadFromStream(&source);
    if (result == SM_OK) {
        if (block.IsCompressed()) {
            int32_t stated = block.FUncompressedSize;
            if (block.Decompress() && block.GetSize() > stated)
                std::abort();
        }
    } else if (result != SM_ERROR_READ && result != SM_ERROR_CORRUPT && result != SM_ERROR_OUT_OF_MEMORY) {
        std::abort();
    }

    // The same bytes read as a cache holding a string and a block.
    source.SetPosition(0);
    SMReadCache cache(&source);
    SMString text;
    text.LoadFromStream(&cache);
    SMMemoryStream inner;
    if (inner.LoadFromStream(&cache) == SM_OK && inner.IsCompressed())
        inner.Decompress();
    return 0;
}
