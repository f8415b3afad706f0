// The perimeter set reader on arbitrary bytes, against a template mesh of
// 64 vertices: a refused stream leaves the set as it was; a set that loads
// names only vertices of the mesh, has an acyclic part tree, and saves a
// stream that loads again.
#include "smbody.h"
#include "smmemorystream.h"
#include "smpolygonmesh.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void CheckSet(const SMBody &body, int vertexCount)
{
    for (int i = 0; i < body.GetPartCount(); i++) {
        SMBodyPart *part = body.GetPart(i);
        if (part->HasAncestor(part))
            std::abort();
        for (int view = 0; view < 2; view++) {
            const SMBodyPerimeter *perimeter = part->GetPerimeter(view);
            for (int j = 0; j < perimeter->GetCount(); j++) {
                int32_t index = perimeter->GetVertex(j)->FIndex;
                if (index < 0 || index >= vertexCount)
                    std::abort();
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static SMPolygonMesh *mesh = [] {
        SMPolygonMesh *m = new SMPolygonMesh(nullptr);
        for (int i = 0; i < 64; i++)
            m->AddVertex(SMVector3(static_cast<float>(i), 0, 0));
        return m;
    }();
    SMMemoryStream stream;
    stream.Write(data, static_cast<int32_t>(size));
    stream.FPosition = 0;
    SMBody body(mesh);
    SMBodyPart *kept = new SMBodyPart(&body);
    kept->SetName("Kept");
    if (!body.LoadFromStream(&stream)) {
        if (body.GetPartCount() != 1 || body.GetPart(0) != kept)
            std::abort();
        return 0;
    }
    CheckSet(body, mesh->GetVertexCount());
    SMMemoryStream saved;
    body.SaveToStream(&saved);
    saved.FPosition = 0;
    SMBody again(mesh);
    if (!again.LoadFromStream(&saved) || again.GetPartCount() != body.GetPartCount())
        std::abort();
    return 0;
}
