/*
 * Fills world nodes from the model's meshes, bones, materials and textures. An object enters
 * through ConvertSceneObject, where the converters score it, the winner creates the node, and the
 * converter for each of the node's class tags then fills its part. Converting a mesh leads on to
 * ConvertMaterial and from there to MakeTextureInfo, so a texture's record is posted before the
 * material that names it is added. Such a record needs its target size, as set by
 * ApplyTextureSettings, before CreateImageNode can make an image of it. The steps share the
 * context and the object's property section, which is kept or dropped by what they leave in it.
 */
#include "sceneconversion.h"

#include "exportcontext.h"
#include "itemlists.h"
#include "materialnode.h"
#include "meshnode.h"
#include "propertyfile.h"
#include "scenenode.h"
#include "texturenodes.h"
#include "worldnodes.h"

#include "smbitmap.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smskeleton.h"

#include <cstdio>
#include <cstdlib>

namespace {

// A triangle's smooth-edge bits with all three edges smooth.
constexpr uint32_t ZSESSION_SMOOTH_EDGES = 7;

} // namespace

// A linear search by exact, case-sensitive name: of two entries with the same name the earlier one
// is found. The list keeps ownership of the entry returned.
CSceneObjectRef *CSceneObjectList::FindByName(const std::string &name) const
{
    for (const auto &entry : FEntries) {
        if (entry->FName == name)
            return entry.get();
    }
    return nullptr;
}

CBackgroundNode *CExtractContext::CreateBackground()
{
    return new CBackgroundNode(0xFFFFFFu);
}

// Wraps the derived class's ConvertObject and records facts about the result in the section's
// "Mesh" set. It runs after the conversion because the counts are read from the filled node. A
// failed conversion or a missing section leaves the properties untouched.
bool CMeshConverterBase::Convert(CExtractContext &context, CSceneObjectList &list, CSceneObjectRef &entry,
                                 CChunkNode *node, CPropertySection *section)
{
    const bool result = ConvertObject(context, list, entry, node, section);
    if (!result || !section)
        return result;
    // Held to the end of the method, so that finding or adding the set and writing its value
    // happen as one step for other threads that take this lock.
    std::lock_guard<std::recursive_mutex> guard(section->GetLock());
    CPropertySet *set = section->FindSet("Mesh");
    if (!set)
        set = section->AddSet(std::make_unique<CPropertySet>("Mesh"));
    // The tag check is what allows the static_cast below; a node of another class gets the set but
    // no counts.
    if (node->HasTag(ZWORLD_TAG_MESH)) {
        auto *mesh = static_cast<CMeshObject *>(node);
        set->AddValue("OriginalInfo", std::to_string(mesh->GetPolygonCount()) + " " +
                                          std::to_string(mesh->GetVertexCount()) + " " +
                                          std::to_string(mesh->GetUVCount()));
    }
    // A set added just above holds no "Optimize" value, so the message appears only for an object
    // whose settings were there before.
    int32_t optimize = 0;
    if (ReadPropertyIntegers(*set, "Optimize", &optimize, 1) == 1 && optimize != 0 && context.FHost)
        context.FHost->ShowStatus("Optimizing: " + entry.FName);
    return result;
}

uint32_t CMeshConverter::GetTag() const
{
    return ZWORLD_TAG_MESH;
}

CChunkNode *CMeshConverter::CreateNode()
{
    return new CMeshNode();
}

// The 2 outbids the 1 that CNodeConverter gives for the same mesh, so a mesh becomes a mesh node
// whatever the order of the converters.
int32_t CMeshConverter::Accept(CExtractContext &, CSceneObjectList &, CSceneObjectRef &entry)
{
    return entry.FMesh && entry.FMesh->IsKindOf(SMCLASSID_POLYGONMESH) ? 2 : 0;
}

// Fills the node in dependent steps: vertices, then texture coordinates, then triangles that index
// both, then the bounding box and morph targets. Returns false, before changing anything, when the
// entry has no mesh or the node is not a mesh object.
bool CMeshConverter::ConvertObject(CExtractContext &context, CSceneObjectList &, CSceneObjectRef &entry,
                                   CChunkNode *node, CPropertySection *)
{
    SMPolygonMesh *mesh = entry.FMesh;
    if (!mesh || !node->HasTag(ZWORLD_TAG_MESH))
        return false;
    auto *target = static_cast<CMeshObject *>(node);
    target->SetName(entry.FName.c_str());

    // Positions with z mirrored: the world's handedness differs from the model's.
    const int32_t vertexCount = mesh->GetVertexCount();
    std::vector<float> vertices(static_cast<size_t>(vertexCount) * 3);
    for (int32_t i = 0; i < vertexCount; ++i) {
        const SMVector3 &v = mesh->GetVertex(i);
        vertices[3 * i] = v.x;
        vertices[3 * i + 1] = v.y;
        vertices[3 * i + 2] = -v.z;
    }
    target->SetVertices(vertices.data(), vertexCount);

    // One texture coordinate per corner of the whole mesh.
    std::vector<float> uvs;
    // The corners are numbered through in polygon order, and the triangle loop below counts them
    // the same way with offset. Both loops must visit the same polygons and corners, or triangles
    // would pick up the coordinates of others.
    const int32_t polygonCount = mesh->GetPolygonCount();
    for (int32_t p = 0; p < polygonCount; ++p) {
        SMPolygon *polygon = mesh->GetPolygon(p);
        for (int c = 0; c < polygon->GetCornerCount(); ++c) {
            const SMUV *uv = polygon->GetUV(c, 0);
            uvs.push_back(uv->u);
            uvs.push_back(uv->v);
        }
    }
    target->SetUVs(uvs.data(), static_cast<int32_t>(uvs.size() / 2));

    // Triangles as fans from corner 0. Indices outside the mesh are damaged
    // input: such a triangle is left out. The model has no hard edges: every
    // edge is smooth, so that neighbouring faces share their vertex normals
    // (hard edges would light each face on its own and show every facet).
    // A flat material still makes its edges hard when normals are computed.
    std::unique_ptr<CMeshPolygon> chain;
    CMeshPolygon *tail = nullptr;
    SMMaterial *lastModel = nullptr;
    CMaterialNode *lastWorld = nullptr;
    uint32_t offset = 0;
    for (int32_t p = 0; p < polygonCount; ++p) {
        SMPolygon *polygon = mesh->GetPolygon(p);
        SMMaterial *material = polygon->GetMaterial(0);
        // Runs of polygons with one material are converted once, which spares a call to the host
        // for each polygon. Only the previous material is remembered: the sequence A, A, B, A
        // makes three calls, and the last one relies on the host finding A by name.
        if (p == 0 || material != lastModel) {
            lastWorld = material ? ConvertMaterial(context, material) : nullptr;
            lastModel = material;
        }
        const int corners = polygon->GetCornerCount();
        // A polygon with n corners gives n - 2 triangles, and one with fewer than three gives
        // none. A quad yields corners (0, 1, 2) and (0, 2, 3).
        for (int k = 2; k < corners; ++k) {
            const uint32_t v[3] = {static_cast<uint32_t>(polygon->GetVertexIndex(0)),
                                   static_cast<uint32_t>(polygon->GetVertexIndex(k - 1)),
                                   static_cast<uint32_t>(polygon->GetVertexIndex(k))};
            // The indices were cast to unsigned, so a negative one becomes a huge value and this
            // single comparison catches both ends of the range.
            if (v[0] >= static_cast<uint32_t>(vertexCount) || v[1] >= static_cast<uint32_t>(vertexCount) ||
                v[2] >= static_cast<uint32_t>(vertexCount))
                continue;
            // Texture indices count corners, not vertices. If a quad comes first, the next polygon
            // has offset 4, and its first triangle uses coordinates 4, 5 and 6.
            const uint32_t t[3] = {offset, offset + k - 1, offset + k};
            auto *triangle = new CMeshPolygon(3, true, v, t, ZSESSION_SMOOTH_EDGES, lastWorld, true);
            // Appended at the kept tail: a walk from the head for every
            // triangle made large meshes quadratic.
            if (tail)
                tail = tail->Append(triangle);
            else
                chain.reset(tail = triangle);
        }
        // Advances by all corners, even when triangles were left out or the polygon had too few
        // corners, because each corner stored a coordinate above.
        offset += static_cast<uint32_t>(corners);
    }
    // The head pointer keeps ownership of the chain across this call and releases it when the
    // method returns. With no usable triangle the call is not made at all.
    if (chain)
        target->SetPolygons(chain.get());
    target->RecomputeBoundingBox();
    target->SetGeometryCompression(false, 0, 0);

    // Morph targets from the first morph channel aimed at this mesh. The
    // model keeps target positions; the world wants offsets from the rest
    // shape. Records naming no vertex are left out.
    auto *meshNode = dynamic_cast<CMeshNode *>(target);
    // Targets are added only to a node that has none, so converting into the same node again does
    // not double them.
    if (meshNode && meshNode->GetMorphTargets().GetCount() == 0 && context.FScene) {
        if (SMMorphChannel *channel = context.FScene->FindMorphChannel(mesh)) {
            for (int f = 0; f < channel->GetFrameCount(); ++f) {
                SMMorphFrame *frame = channel->GetFrame(f);
                std::vector<CMorphEntry> entries;
                for (int j = 0; j < frame->GetVertexCount(); ++j) {
                    const SMMorphVertex *record = frame->GetVertex(j);
                    if (record->Index < 0 || record->Index >= vertexCount)
                        continue;
                    const SMVector3 &rest = mesh->GetOriginalVertex(record->Index);
                    CMorphEntry entry;
                    entry.Vertex = static_cast<uint32_t>(record->Index);
                    // The z difference is negated to match the mirrored vertices: a rest z of 2
                    // and a target z of 5 give -3, the same as going from -2 to -5.
                    entry.Offset = CVector3(record->Position.x - rest.x, record->Position.y - rest.y,
                                            -(record->Position.z - rest.z));
                    entries.push_back(entry);
                }
                // A target is made even when no record of the frame was usable. Its index is the
                // frame number, so the later frames keep their places.
                auto *morph = new CMorphTarget();
                morph->SetName(frame->GetName().c_str());
                // Frames are keyed by their place in the channel.
                morph->SetIndex(static_cast<uint32_t>(f));
                morph->Allocate(static_cast<int32_t>(entries.size()));
                for (size_t k = 0; k < entries.size(); ++k)
                    *morph->GetEntry(static_cast<int32_t>(k)) = entries[k];
                meshNode->GetMorphTargets().Append(morph);
            }
        }
    }
    return true;
}

uint32_t CNodeConverter::GetTag() const
{
    return ZWORLD_TAG_NODE;
}

CChunkNode *CNodeConverter::CreateNode()
{
    return new CSceneNode();
}

int32_t CNodeConverter::Accept(CExtractContext &, CSceneObjectList &, CSceneObjectRef &entry)
{
    return entry.FMesh && entry.FMesh->IsKindOf(SMCLASSID_POLYGONMESH) ? 1 : 0;
}

// Overrides Convert itself rather than ConvertObject, so this step writes nothing to the property
// section.
bool CNodeConverter::Convert(CExtractContext &, CSceneObjectList &, CSceneObjectRef &entry, CChunkNode *node,
                             CPropertySection *)
{
    if (!node->HasTag(ZWORLD_TAG_NODE))
        return false;
    auto *scene = static_cast<CSceneNode *>(node);
    scene->SetName(entry.FName.c_str());
    // The mesh converter stores the vertex positions without any transform but the z mirroring,
    // and the identity matrix adds no placement of its own.
    static const float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    scene->SetMatrix(IDENTITY);
    return true;
}

// The empty "Dummy" set matters although it holds no values: ConvertSceneObject drops a section
// without sets, so this is what keeps the section of a converted object.
bool CDummyConverterBase::Convert(CExtractContext &context, CSceneObjectList &list, CSceneObjectRef &entry,
                                  CChunkNode *node, CPropertySection *section)
{
    const bool result = ConvertObject(context, list, entry, node, section);
    if (result && section && !section->FindSet("Dummy"))
        section->AddSet(std::make_unique<CPropertySet>("Dummy"));
    return result;
}

uint32_t CBoneConverter::GetTag() const
{
    return ZWORLD_TAG_DUMMY;
}

CChunkNode *CBoneConverter::CreateNode()
{
    return new CDummyNode();
}

int32_t CBoneConverter::Accept(CExtractContext &, CSceneObjectList &, CSceneObjectRef &entry)
{
    return entry.FBone ? 2 : 0;
}

// Works on the export's context instead of the node. Each bone sets its skeleton again, so the
// last one converted decides when bones belong to different skeletons.
bool CBoneConverter::ConvertObject(CExtractContext &context, CSceneObjectList &, CSceneObjectRef &entry,
                                   CChunkNode *, CPropertySection *)
{
    if (!entry.FBone)
        return false;
    // The writer gives the head mesh the skin of this skeleton's bones.
    if (context.FExport)
        context.FExport->SetSkeleton(entry.FBone->GetSkeleton());
    return true;
}

bool CTextureExtractor::Accept(CExtractContext *, CResourceInfo *record)
{
    return record && record->GetType() == ZEXPORT_RECORD_TEXTURE && dynamic_cast<CTextureInfo *>(record);
}

// Writes the result through out on failure too, as null, so the caller need not clear it first. A
// record of another class fails the cast and counts as a failure.
bool CTextureExtractor::Extract(CExtractContext *, CResourceInfo *record, CChunkNode **out)
{
    auto *texture = dynamic_cast<CTextureInfo *>(record);
    CChunkNode *node = texture ? CreateImageNode(*texture) : nullptr;
    if (out)
        *out = node;
    return node != nullptr;
}

bool CSoundExtractor::Accept(CExtractContext *, CResourceInfo *record)
{
    return record && record->GetType() == ZEXPORT_RECORD_SOUND;
}

CChunkNode *ConvertSceneObject(const std::vector<CObjectConverter *> &converters, CExtractContext &context,
                               CSceneObjectList &list, CSceneObjectRef &entry, CPropertyFile &properties)
{
    CObjectConverter *winner = nullptr;
    int32_t best = 0;
    for (CObjectConverter *converter : converters) {
        const int32_t score = converter->Accept(context, list, entry);
        // The strict comparison keeps the earlier of two equal scores, and the start at 0 shuts
        // out refusals. Scores of 1, 2 and 2 choose the second converter.
        if (score > best) {
            best = score;
            winner = converter;
        }
    }
    CChunkNode *node = winner ? winner->CreateNode() : nullptr;
    if (!node)
        return nullptr;
    CPropertySection *section = properties.FindSection(entry.FName);
    std::unique_ptr<CPropertySection> created;
    if (!section) {
        // A new section stays outside the property file until the conversion has succeeded, so an
        // early return simply destroys it.
        created = std::make_unique<CPropertySection>(entry.FName, ZEXPORT_SECTION_NODE);
        section = created.get();
    }
    int32_t depth = 0;
    // A tag of 0 marks the end of the node's class tags. Afterwards depth is the index of the last
    // one, from which the loop below counts back to 0.
    while (node->GetTagAt(depth + 1) != 0)
        ++depth;
    bool ok = true;
    for (; depth >= 0 && ok; --depth) {
        const uint32_t tag = node->GetTagAt(depth);
        // For each tag the first converter that answers for it does the work, which need not be
        // the winner that created the node. A tag without a converter is passed over and does not
        // count as a failure.
        for (CObjectConverter *converter : converters) {
            if (converter->GetTag() == tag) {
                ok = converter->Convert(context, list, entry, node, section);
                break;
            }
        }
    }
    if (!ok) {
        delete node;
        return nullptr;
    }
    // Runs after all converters, since any of them may have added a set. A section that was
    // already in the file but holds no sets is removed from it here.
    if (GetPropertySetCount(*section) == 0) {
        if (!created)
            properties.RemoveSection(section);
    } else if (created) {
        // Moving the pointer hands the section to the file.
        properties.AddSection(std::move(created));
    }
    return node;
}

CMaterialNode *ConvertMaterial(CExtractContext &context, SMMaterial *material)
{
    // Without a host there is no world to look in or add to, so the mesh's triangles are then
    // built with a null material.
    if (!material || !context.FHost)
        return nullptr;
    const std::string name = material->GetName().c_str();
    // Only a textured material does more than build its record when it is
    // new (it posts the texture's record), so only it asks first; for the
    // others the add alone answers, with the world's material of that name
    // when there is one: one wait for the dialog's thread instead of two.
    SMTexture *texture = material->GetTexture();
    if (texture) {
        if (CMaterialNode *found = context.FHost->FindMaterial(name))
            return found;
    }
    CMaterialNode temporary;
    temporary.SetName(name.c_str());
    temporary.SetShadingType(2);
    const float *diffuse = material->GetDiffuse();
    temporary.SetColorB(1.0f, diffuse[0], diffuse[1], diffuse[2]);
    temporary.SetFactorB(material->GetShininess());
    temporary.SetFactorC(1.0f);
    temporary.SetFactorE(1.0f);
    // Flag 4 is set only with a nonzero shininess, so it always agrees with the factor stored
    // above.
    temporary.SetFlags(material->GetShininess() != 0.0f ? 4u : 0u);
    if (texture) {
        // The model keeps no separate texture strength: full strength.
        temporary.SetFactorC(1.0f);
        // An empty name means that the texture has no pixels and no record was posted; the
        // material then goes out without a texture name.
        const std::string textureName = MakeTextureInfo(context, texture);
        if (!textureName.empty())
            temporary.SetTextureName(textureName.c_str());
    }
    return context.FHost->AddMaterial(temporary);
}

std::string MakeTextureInfo(CExtractContext &context, SMTexture *texture)
{
    if (!texture)
        return std::string();
    SMBitmap *bitmap = texture->GetBitmap();
    if (!bitmap || bitmap->GetWidth() <= 0 || bitmap->GetHeight() <= 0)
        return std::string();
    // A copy of its own, because the record belongs to the host once posted, or is deleted here
    // when there is none, and must not be read for the return value.
    std::string name = texture->GetName().c_str();
    auto *record = new CTextureInfo(name.c_str(), bitmap->GetWidth(), bitmap->GetHeight(), texture);
    if (context.FHost)
        context.FHost->PostTextureInfo(record);
    else
        delete record;
    return name;
}

CChunkNode *CreateImageNode(const CTextureInfo &record)
{
    SMBitmap *bitmap = record.FTexture ? record.FTexture->GetBitmap() : nullptr;
    // Target sizes that are still unset or not positive end here, before the casts to unsigned
    // could turn a negative one into a huge size.
    if (!bitmap || record.GetTargetWidth() <= 0 || record.GetTargetHeight() <= 0 || bitmap->GetWidth() <= 0 ||
        bitmap->GetHeight() <= 0)
        return nullptr;
    const uint32_t targetWidth = static_cast<uint32_t>(record.GetTargetWidth());
    const uint32_t targetHeight = static_cast<uint32_t>(record.GetTargetHeight());
    const uint32_t width = static_cast<uint32_t>(bitmap->GetWidth());
    const uint32_t height = static_cast<uint32_t>(bitmap->GetHeight());
    CPixelArray pixels(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y) * width + x] =
                bitmap->GetPixel(static_cast<int>(x), static_cast<int>(y));
    }
    CPixelArray sized = ResampleImage(std::move(pixels), width, height, targetWidth, targetHeight);
    if (sized.empty())
        return nullptr;
    // The nodes take bytes in the order blue, green, red, alpha per pixel.
    std::vector<uint8_t> bytes(sized.size() * 4);
    // Taking the bytes out by shifts gives the same order on any processor: the pixel 0xFF102030
    // becomes 30, 20, 10, FF.
    for (size_t i = 0; i < sized.size(); ++i) {
        bytes[4 * i] = static_cast<uint8_t>(sized[i]);
        bytes[4 * i + 1] = static_cast<uint8_t>(sized[i] >> 8);
        bytes[4 * i + 2] = static_cast<uint8_t>(sized[i] >> 16);
        bytes[4 * i + 3] = static_cast<uint8_t>(sized[i] >> 24);
    }
    const char *name = record.GetName();
    if (record.GetImageKind() == ZEXPORT_IMAGE_PALETTE)
        return new CPaletteImageNode(name, targetWidth, targetHeight, bytes.data());
    // A wavelet image needs at least 8 pixels on both sides; a smaller one, such as 16 by 4, falls
    // through to the plain RGB node.
    if (record.GetImageKind() == ZEXPORT_IMAGE_WAVELET && targetWidth >= 8 && targetHeight >= 8)
        return new CWaveletImageNode(name, targetWidth, targetHeight, bytes.data(),
                                     static_cast<uint32_t>(record.GetQuality()));
    return new CRgbImageNode(name, targetWidth, targetHeight, bytes.data());
}

int32_t ChooseTextureSide(int32_t size, int32_t method, int32_t maximum)
{
    // Held in 64 bits because doubling the largest power found, 2 to the 30th, would overflow a
    // 32-bit integer before the limit is applied. A size of 0 or less keeps this 1 unless method 3
    // is chosen.
    int64_t result = 1;
    if (method == 3) {
        result = maximum;
    } else if (size > 0) {
        // Finds the highest set bit, so low is the largest power of two not above size: 300 gives
        // b = 8 and low = 256. The loop ends because size is at least 1 here.
        int b = 30;
        while (!(size >> b))
            --b;
        const int64_t low = int64_t(1) << b;
        result = low;
        if (method == 1) {
            const int64_t half = b == 0 ? 0 : low >> 1;
            // The midpoint itself rounds down: with low = 256 a size of 384 stays at 256, while
            // 385 becomes 512.
            if (size > low + half)
                result = low << 1;
        } else if (method == 2) {
            if (size > low)
                result = low << 1;
        }
    }
    if (result > maximum)
        result = maximum;
    // Comes after the upper limit, so the result is at least 1 even when maximum is 0 or negative.
    if (result < 1)
        result = 1;
    return static_cast<int32_t>(result);
}

void ApplyTextureSettings(CResourceInfo &record, CPropertySection *section)
{
    int32_t method = 0;
    int32_t widthExponent = ZEXPORT_EXPONENT_MAX;
    int32_t heightExponent = ZEXPORT_EXPONENT_MAX;
    int32_t kind = ZEXPORT_IMAGE_WAVELET;
    int32_t quality = 50;
    // The defaults above stand unless a setting is read in full: two numbers instead of three
    // under "Size selection" change nothing. The two settings are independent, so one may apply
    // without the other.
    if (section) {
        std::lock_guard<std::recursive_mutex> guard(section->GetLock());
        if (const CPropertySet *set = section->FindSet("Texture")) {
            int32_t size[3];
            if (ReadPropertyIntegers(*set, "Size selection", size, 3) == 3) {
                method = ClampPropertyValue(size[0], 0, ZEXPORT_SIZE_METHOD_MAX);
                widthExponent = ClampPropertyValue(size[1], 0, ZEXPORT_EXPONENT_MAX);
                heightExponent = ClampPropertyValue(size[2], 0, ZEXPORT_EXPONENT_MAX);
            }
            int32_t compression[2];
            if (ReadPropertyIntegers(*set, "Image compression", compression, 2) == 2) {
                kind = ClampPropertyValue(compression[0], 0, ZEXPORT_IMAGE_KIND_MAX);
                quality = ClampPropertyValue(compression[1], ZEXPORT_QUALITY_MIN, ZEXPORT_QUALITY_MAX);
            }
        }
    }
    // The exponents were clamped before this shift, which keeps it in range. With "Size selection"
    // 1 9 9 the limit is 512, and a 600 by 300 source becomes 512 by 256. Each side is chosen
    // alone, so the proportions may change.
    record.SetTargetWidth(ChooseTextureSide(record.GetSourceWidth(), method, 1 << widthExponent));
    record.SetTargetHeight(ChooseTextureSide(record.GetSourceHeight(), method, 1 << heightExponent));
    record.SetImageKind(kind);
    record.SetQuality(quality);
}
