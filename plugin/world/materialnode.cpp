/*
 * Keeps a material's colours, factors and texture names, and turns them into the ramps, packed
 * colours and state bits used for drawing. Setters and Read change the inputs, and several of them
 * call Invalidate to clear FPrepared; Update recomputes the results and sets it again. Textures
 * are matched by name: OnMessage brings in those the world holds or announces, and ResolveTexture
 * links them. A linked colour or reflection texture counts as in effect only from the next Update.
 * When a linked texture goes, the dependent state falls back at once, but the search for a
 * replacement waits for Update.
 */
#include "materialnode.h"

#include "byteorder.h"
#include "chunkroot.h"
#include "chunkstream.h"
#include "containers.h"
#include "texturenodes.h"
#include "worldcontainer.h"
#include "worldstream.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
constexpr float ZWORLD_DIFFUSE_STEP = 0.0061359233f; // π / 512
constexpr float ZWORLD_SPECULAR_STEP = 0.012271847f; // π / 256
constexpr float ZWORLD_MAX_EXPONENT = 100.0f;
constexpr float ZWORLD_BUMP_SCALE = 0.00057220459f;

// Whole part of a value read from a file, which may be anything: NaN gives 0
// and values beyond the integers saturate.
int32_t WholePart(float value)
{
    // Only NaN differs from itself. These tests come before the cast because converting NaN or an
    // out-of-range float to an integer is undefined.
    if (!(value == value))
        return 0;
    if (value >= 2147483520.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Truncates and keeps the low byte, so a value above 1 wraps instead of saturating: 1.1 gives 280,
// stored as 24. The ramp code therefore caps its values at 1 first.
uint32_t TruncByte(float value)
{
    return static_cast<uint32_t>(WholePart(value * 255.0f)) & 0xFFu;
}

// Clamps and rounds, unlike TruncByte: 0.5 gives 128 here and 127 there.
uint32_t RoundByte(float value)
{
    value = std::clamp(value, 0.0f, 1.0f);
    return static_cast<uint32_t>(WholePart(value * 255.0f + 0.5f)) & 0xFFu;
}

uint32_t PackTrunc(const float v[3])
{
    return TruncByte(v[0]) << 16 | TruncByte(v[1]) << 8 | TruncByte(v[2]);
}

uint32_t PackRound(const float v[3], uint32_t alpha)
{
    return alpha << 24 | RoundByte(v[0]) << 16 | RoundByte(v[1]) << 8 | RoundByte(v[2]);
}

// Stores the components in reverse, the order in which the packed form has them from its lowest
// byte up.
void StoreRamp(float out[4], const float v[3], float scale)
{
    out[0] = v[2] * scale;
    out[1] = v[1] * scale;
    out[2] = v[0] * scale;
    out[3] = 0;
}
// Shared zero ramps for materials that have no drawing data yet, so the ramp getters never return
// null.
const CMaterialRamps NO_RAMPS;
} // namespace

CChunkNode *CreateMaterialNode()
{
    return new CMaterialNode;
}

CMaterialNode::CMaterialNode()
{
    AddTag(ZWORLD_TAG_MATERIAL);
    SetPersistent(true);
}

// A material that is in no world has no such root and skips this step.
CMaterialNode::~CMaterialNode()
{
    if (auto *world = dynamic_cast<CWorldContainer *>(GetRoot()))
        world->UnregisterMaterial(this);
}

// Once made, the drawing data stays for the material's life and is rewritten in place, so ramp
// pointers taken after that stay valid. A pointer taken earlier refers to NO_RAMPS and stays
// black.
CMaterialDrawing &CMaterialNode::Drawing()
{
    if (!FDrawing)
        FDrawing = std::make_unique<CMaterialDrawing>();
    return *FDrawing;
}

const uint32_t *CMaterialNode::GetLitRamp() const
{
    return (FDrawing ? FDrawing->Ramps : NO_RAMPS).Lit;
}

const uint32_t *CMaterialNode::GetSpecularRamp() const
{
    return (FDrawing ? FDrawing->Ramps : NO_RAMPS).Specular;
}

const uint32_t *CMaterialNode::GetDiffuseRamp() const
{
    return (FDrawing ? FDrawing->Ramps : NO_RAMPS).Diffuse;
}

const uint32_t *CMaterialNode::GetReflectionRamp() const
{
    return (FDrawing ? FDrawing->Ramps : NO_RAMPS).Reflection;
}

void CMaterialNode::SetColour(float *colour, float i, float r, float g, float b)
{
    colour[0] = i;
    colour[1] = r;
    colour[2] = g;
    colour[3] = b;
}

// Out-of-range types move to the nearest valid one: 0 becomes constant (2) and 9 becomes Phong
// (5).
void CMaterialNode::SetShadingType(uint32_t type)
{
    FShadingType = std::clamp<uint32_t>(type, ZWORLD_SHADING_CONSTANT, ZWORLD_SHADING_PHONG);
    Invalidate();
}

void CMaterialNode::SetFactorB(float value)
{
    FFactorB = value;
    Invalidate();
}

void CMaterialNode::SetFactorF(float value)
{
    if (value == FFactorF)
        return;
    FFactorF = value;
    Invalidate();
}

void CMaterialNode::SetName(const char *text)
{
    if (!text)
        return;
    FName = text;
    // The world's look-up by name must see the new name.
    if (CChunkRoot *root = GetRoot())
        root->NoteTreeChange(CTreeChange::Renamed, this);
}

// Null also unbinds the texture. Any other text changes the name alone; the link moves when
// ResolveTexture next meets a texture of that name.
void CMaterialNode::SetTextureName(const char *text)
{
    FTextureName = text ? text : "";
    if (!text) {
        FTexture = nullptr;
        FTextureInEffect = 0;
    }
}

void CMaterialNode::SetSecondTextureName(const char *text)
{
    // Without drawing data the counter already reads as -1, so none is made just to reset it.
    if (FDrawing)
        FDrawing->BumpCounter = -1;
    FBumpName = text ? text : "";
    if (!text)
        FBumpTexture = nullptr;
}

void CMaterialNode::SetThirdTextureName(const char *text)
{
    FReflectionName = text ? text : "";
    if (!text) {
        FReflectionTexture = nullptr;
        FReflectionInEffect = 0;
    }
}

// The field order is the format and must match Read exactly; note that F and G come before D and
// E. FFactorH is not stored.
bool CMaterialNode::Write(CChunkStream &stream)
{
    // The stored index is the current instance number, which replaces whatever SetIndex gave.
    FIndex = static_cast<uint32_t>(GetInstanceNumber());
    stream.WriteULong(FShadingType);
    stream.WriteULong(FFlags);
    stream.WriteULong(FIndex);
    for (const float *colour : {FAmbient, FDiffuse, FSpecular})
        for (int k = 0; k < 4; ++k)
            stream.WriteFloat(colour[k]);
    for (float value :
         {FFactorA, FFactorB, FFactorC, FFactorF, FFactorG, FFactorD, FFactorE, FFurther[0], FFurther[1]})
        stream.WriteFloat(value);
    stream.WriteString(FName);
    stream.WriteString(FTextureName);
    stream.WriteString(FBumpName);
    stream.WriteString(FReflectionName);
    return StreamOk(stream);
}

bool CMaterialNode::Read(CChunkStream &stream)
{
    stream.ReadULong(FShadingType);
    stream.ReadULong(FFlags);
    stream.ReadULong(FIndex);
    for (float *colour : {FAmbient, FDiffuse, FSpecular})
        for (int k = 0; k < 4; ++k)
            stream.ReadFloat(colour[k]);
    for (float *value : {&FFactorA, &FFactorB, &FFactorC, &FFactorF, &FFactorG, &FFactorD, &FFactorE,
                         &FFurther[0], &FFurther[1]})
        stream.ReadFloat(*value);
    // Through SetName, so that the world's look-up by name sees it.
    std::string name;
    stream.ReadString(name);
    SetName(name.c_str());
    stream.ReadString(FTextureName);
    stream.ReadString(FBumpName);
    stream.ReadString(FReflectionName);
    if (FShadingType < ZWORLD_SHADING_CONSTANT)
        FShadingType = ZWORLD_SHADING_CONSTANT;
    // Caps the specular exponent that Update passes to pow.
    if (FFactorA > ZWORLD_MAX_EXPONENT)
        FFactorA = ZWORLD_MAX_EXPONENT;
    // Registration comes after this check, so a material whose data failed to load is not
    // registered with the world.
    if (!StreamOk(stream))
        return false;
    if (auto *world = dynamic_cast<CWorldContainer *>(GetRoot()))
        world->RegisterMaterial(this);
    Invalidate();
    return true;
}

uint32_t CMaterialNode::OnMessage(uint32_t msg, uintptr_t, uintptr_t, CChunkNode *sender)
{
    // The range test works only while every message handled below has a number between these two.
    if (msg < ZMODEL_MSG_NODE_READ || msg > ZMODEL_MSG_ATTACHED)
        return 0;
    if (msg == ZMODEL_MSG_NODE_READ && sender == this) {
        Subscribe(ZMODEL_MSG_NODE_READ, ZWORLD_TAG_TEXTURE);
        Subscribe(ZMODEL_MSG_CONTENT_CHANGED, ZWORLD_TAG_TEXTURE);
        BindFromWorld();
    }
    // A material that joins a world (another one, when it was moved) draws
    // with that world's textures only.
    if (msg == ZMODEL_MSG_ATTACHED && sender == this) {
        // Dropping comes first: binding replaces a link only when this world has a texture of the
        // same name, so a foreign one without a namesake would otherwise stay.
        DropForeignTextures();
        BindFromWorld();
    }
    if ((msg == ZMODEL_MSG_NODE_READ || msg == ZMODEL_MSG_ATTACHED) && sender == this) {
        Subscribe(ZMODEL_MSG_NODE_READ, ZWORLD_TAG_TEXTURE);
        Subscribe(ZMODEL_MSG_ATTACHED, ZWORLD_TAG_TEXTURE);
        Subscribe(ZMODEL_MSG_CONTENT_CHANGED, ZWORLD_TAG_TEXTURE);
    }
    if (msg == ZMODEL_MSG_FRAME_UPDATE)
        Update();
    // Covers textures that arrive or change after the material, so the two may load in either
    // order.
    if ((msg == ZMODEL_MSG_NODE_READ || msg == ZMODEL_MSG_CONTENT_CHANGED || msg == ZMODEL_MSG_ATTACHED) &&
        sender && sender != this && sender->HasTag(ZWORLD_TAG_TEXTURE))
        ResolveTexture(dynamic_cast<CTextureNode *>(sender));
    return 0;
}

// The first texture name gates all three: a material with only a bump or reflection name binds
// nothing.
void CMaterialNode::BindFromWorld()
{
    // Nothing binds without a texture name.
    if (FTextureName.empty())
        return;
    ForEachWorldTexture(GetRoot(), [this](CTextureNode *texture) { ResolveTexture(texture); });
}

void CMaterialNode::DropForeignTextures()
{
    bool dropped = false;
    for (TNodeLink<CTextureNode> *link : {&FTexture, &FBumpTexture, &FReflectionTexture})
        if (link->Get() && IsOfAnotherWorld(link->Get(), this)) {
            *link = nullptr;
            dropped = true;
        }
    if (!dropped)
        return;
    // The flags must be cleared first, because the layer mask and render state are computed from
    // them.
    NoteUnbound();
    TexturesLost();
}

void CMaterialNode::NoteUnbound()
{
    if (!FTexture)
        FTextureInEffect = 0;
    if (!FReflectionTexture)
        FReflectionInEffect = 0;
}

void CMaterialNode::TexturesLost()
{
    if (FDrawing)
        FDrawing->BumpCounter = -1;
    PackDiffuse();
    ComputeLayerMask();
    ComputeRenderState();
    Invalidate();
}

void CMaterialNode::LinkedNodeGone(CNodeLink &)
{
    // Runs inside the texture's deletion: state changes only, no walk.
    NoteUnbound();
    TexturesLost();
    FBindAgain = 1;
}

// The bump bit follows the link directly and shows as soon as a texture is bound; the other two
// wait for Update to set their flags.
void CMaterialNode::ComputeLayerMask()
{
    FLayerMask = (FTextureInEffect ? 1u : 0u) | (FReflectionInEffect ? 2u : 0u) | (FBumpTexture ? 4u : 0u);
}

// A bound texture takes the share FFactorC away from the diffuse colour. With intensity 0.8, red 1
// and FFactorC 0.25, red packs as 153 with a texture and 204 without.
void CMaterialNode::PackDiffuse()
{
    const float bf = FDiffuse[0];
    const float weight = FTexture ? (1.0f - FFactorC) : 1.0f;
    const float v[3] = {FDiffuse[1] * bf * weight, FDiffuse[2] * bf * weight, FDiffuse[3] * bf * weight};
    FPackedDiffuse = PackRound(v, 255);
}

// Links the texture to each role whose name it bears, so one texture can fill all three. A texture
// without pixels is ignored. Meeting the same texture again keeps it in effect but still
// invalidates, since its content may have changed.
void CMaterialNode::ResolveTexture(CTextureNode *texture)
{
    if (!texture || FTextureName.empty() || !texture->GetPixels())
        return;
    const std::string &name = texture->GetName();
    // Another texture takes the place of one in effect: the render state
    // no longer draws with that one, as when it goes.
    bool replaced = false;
    if (name == FTextureName) {
        if (texture != FTexture.Get() && FTextureInEffect) {
            FTextureInEffect = 0;
            replaced = true;
        }
        FTexture = texture;
        PackDiffuse();
        Invalidate();
    }
    if (!FBumpName.empty() && name == FBumpName) {
        FBumpTexture = texture;
        if (FDrawing)
            FDrawing->BumpCounter = -1;
        Invalidate();
    }
    if (!FReflectionName.empty() && name == FReflectionName) {
        if (texture != FReflectionTexture.Get() && FReflectionInEffect) {
            FReflectionInEffect = 0;
            replaced = true;
        }
        FReflectionTexture = texture;
        Invalidate();
    }
    ComputeLayerMask();
    if (replaced)
        ComputeRenderState();
}

// Bits 0 to 2 hold the layers, 4 to 6 the shading type, 7 is set when FFactorB reaches about
// 1/255, and 16 to 19 hold the mode. Flat is stored as Gouraud. For example, Phong with texture
// and reflection in effect and FFactorB 0 gives low 0x53 and mode 14, so 0xE0053.
uint32_t CMaterialNode::ComputeRenderState()
{
    const uint32_t shading =
        FEffectiveShading == ZWORLD_SHADING_FLAT ? ZWORLD_SHADING_GOURAUD : FEffectiveShading;
    uint32_t low = (FTextureInEffect ? 1u : 0u) | (FReflectionInEffect ? 2u : 0u) | (FBumpTexture ? 4u : 0u);
    low |= (shading & 7u) << 4;
    if (FFactorB >= 0.003921569f)
        low |= 0x80u;
    uint32_t mode = 0;
    if (FEffectiveShading == ZWORLD_SHADING_FLAT || FEffectiveShading == ZWORLD_SHADING_GOURAUD)
        mode = 2;
    else if (FEffectiveShading == ZWORLD_SHADING_PHONG)
        mode = 6;
    mode += (low & 2u) ? 8u : 0u;
    FRenderState = low | (mode & 0xFu) << 16;
    return FRenderState;
}

void CMaterialNode::Update()
{
    // Binding again must precede the in-effect flags below, which are taken from the links.
    if (FBindAgain) {
        FBindAgain = 0;
        BindFromWorld();
    }
    CMaterialDrawing &drawing = Drawing();
    // The bump map goes with the texture it was made from.
    if (!FBumpTexture)
        drawing.BumpMap.reset();
    FTextureInEffect = FTexture ? 1 : 0;
    FReflectionInEffect = FReflectionTexture ? 1 : 0;
    FEffectiveShading = FShadingType;
    ComputeRenderState();

    // FFactorB dims the ambient and diffuse parts only; the specular part keeps its full strength.
    const float s = 1.0f - FFactorB;
    const float af = FAmbient[0], bf = FDiffuse[0], cf = FSpecular[0];
    const float *a = FAmbient + 1;
    const float *b = FDiffuse + 1;
    const float *c = FSpecular + 1;
    // Goes by the name, not the link, so a material whose texture has not been found still gets
    // textured ramps.
    const bool textured = !FTextureName.empty();
    const float weight = FFactorC;
    CMaterialRamps &ramps = drawing.Ramps;
    for (int i = 0; i < 256; ++i) {
        // The diffuse ramp is a quarter sine wave over all 256 entries, about 0.71 at entry 128.
        // The specular one is zero up to entry 128 and then rises: at 192 the sine is also 0.71,
        // which exponent 10 reduces to about 0.03.
        const float d = std::clamp(std::sin(static_cast<float>(i) * ZWORLD_DIFFUSE_STEP), 0.0f, 1.0f);
        const float p =
            std::pow(std::max(std::sin(static_cast<float>(i - 128) * ZWORLD_SPECULAR_STEP), 0.0f), FFactorA);
        float lit[3], spec[3], diff[3];
        for (int k = 0; k < 3; ++k) {
            lit[k] = std::min(1.0f, c[k] * p * cf + (a[k] * af + b[k] * d * bf) * s);
            if (!textured) {
                spec[k] = std::min(1.0f, c[k] * cf * p + a[k] * af * s);
                diff[k] = std::min(1.0f, b[k] * d * s * bf);
            } else {
                // With a texture, the diffuse ramp becomes a grey level scaled by the texture
                // weight, and the material's own remaining diffuse colour moves into the specular
                // ramp.
                spec[k] = std::min(1.0f, c[k] * cf * p + (b[k] * (1.0f - weight) * d * bf + a[k] * af) * s);
                diff[k] = std::min(1.0f, d * s * weight);
            }
        }
        ramps.Lit[i] = PackTrunc(lit);
        if (!FReflectionName.empty()) {
            // Without a texture the weight is 0, so the whole diffuse colour joins the specular
            // ramp. The reflection value does not depend on i and is the same in all entries.
            const float w = textured ? weight : 0.0f;
            float reflection[3];
            for (int k = 0; k < 3; ++k) {
                spec[k] = std::min(1.0f, c[k] * cf * p + (b[k] * (1.0f - w) * d * bf + a[k] * af) * s);
                reflection[k] = std::min(1.0f, c[k] * FFactorG);
            }
            StoreRamp(ramps.ReflectionF[i], reflection, 1.0f);
            ramps.Reflection[i] = PackRound(reflection, 0);
        }
        // This float ramp runs to 255, while the diffuse and reflection ones run to 1.
        StoreRamp(ramps.SpecularF[i], spec, 255.0f);
        ramps.Specular[i] = PackTrunc(spec);
        StoreRamp(ramps.DiffuseF[i], diff, 1.0f);
        ramps.Diffuse[i] = PackTrunc(diff);
    }
    ComputeLayerMask();

    // Highlight texture: a disc whose size follows the specular exponent.
    const float m = std::max({c[0], c[1], c[2]}) * cf;
    float t = 1.0f, k = 0.0f;
    drawing.HighlightSize = 0;
    if (m > 0 && FFactorA > 0) {
        // Here t is the base at which the brightest specular component falls to 1/255, and k makes
        // the falloff reach it at radius 1. For m 1 and exponent 10, t is about 0.575, k 0.425 and
        // the size 1.03.
        t = std::pow(1.0f / (255.0f * m), 1.0f / FFactorA);
        k = 1.0f - t;
        drawing.HighlightSize = k > 0 ? 0.66987294f / std::sqrt(k) : 0.0f;
    }
    drawing.HighlightScale = 0.484375f;
    if (!drawing.Highlight)
        drawing.Highlight = std::make_unique<CTextureNode>(
            ZWORLD_HIGHLIGHT_SIZE, ZWORLD_HIGHLIGHT_SIZE,
            std::vector<uint8_t>(ZWORLD_HIGHLIGHT_SIZE * ZWORLD_HIGHLIGHT_SIZE * 4, 0));
    uint8_t *texels = drawing.Highlight->EditPixels();
    for (int y = 0; y < ZWORLD_HIGHLIGHT_SIZE && texels; ++y)
        for (int x = 0; x < ZWORLD_HIGHLIGHT_SIZE; ++x) {
            // Texel 15 is the centre and 30 lies at radius 1, so column and row 31 fall outside
            // the disc and stay empty whenever k is positive.
            const float u = static_cast<float>(x) / 15.0f - 1.0f;
            const float v = static_cast<float>(y) / 15.0f - 1.0f;
            const float f = 1.0f - (u * u + v * v) * k;
            uint32_t texel = 0;
            if (f > 0 && f >= t) {
                const float q = std::pow(f, FFactorA);
                uint32_t bytes[3];
                for (int j = 0; j < 3; ++j) {
                    const float value = std::min(1.0f, std::max(0.0f, c[j] * cf)) * q;
                    bytes[j] = static_cast<uint32_t>(WholePart(value * 255.0f + 0.5f)) & 0xFFu;
                }
                // The red byte is used twice, also filling the top byte.
                texel = bytes[0] << 24 | bytes[0] << 16 | bytes[1] << 8 | bytes[2];
            }
            PutU32LE(texels + 4 * (y * ZWORLD_HIGHLIGHT_SIZE + x), texel);
        }
    drawing.Highlight->Touch();

    const float ambient[3] = {a[0] * af, a[1] * af, a[2] * af};
    drawing.PackedAmbient = PackRound(ambient, 255);
    PackDiffuse();
    const float grey[3] = {weight * bf, weight * bf, weight * bf};
    drawing.PackedTextureWeight = PackRound(grey, 255);
    const float reflection[3] = {FFactorG * c[0], FFactorG * c[1], FFactorG * c[2]};
    drawing.PackedReflection = PackRound(reflection, 255);
    ComputeRenderState();
    // Set last, because binding textures earlier in this method clears it.
    FPrepared = 1;
}

// Turns the brightness slopes of the bump texture into a map of unit normals packed in bytes. The
// strength used is recorded even when there is no bump texture; BumpCounter is left to
// SetBumpCounter.
void CMaterialNode::SetupBlending()
{
    CMaterialDrawing &drawing = Drawing();
    drawing.BumpInUse = FFactorF;
    const uint8_t *source = FBumpTexture ? FBumpTexture->GetPixels() : nullptr;
    if (!source)
        return;
    const uint32_t width = FBumpTexture->GetWidth();
    const uint32_t height = FBumpTexture->GetHeight();
    std::unique_ptr<CRgbaImageNode> &map = drawing.BumpMap;
    // A map of the same size is reused and its pixels overwritten; another size needs a new one.
    if (map && (map->GetWidth() != width || map->GetHeight() != height))
        map.reset();
    if (!map)
        map = std::make_unique<CRgbaImageNode>("Dot3", width, height, source);
    uint8_t *out = map->EditPixels();
    if (!out)
        return;
    const float scale = drawing.BumpInUse * ZWORLD_BUMP_SCALE;
    auto level = [&](uint32_t x, uint32_t y) {
        const uint8_t *p = source + (static_cast<size_t>(y) * width + x) * 4;
        // The weights add up to 255, so white gives 65025. Heights are read from the source, never
        // from the output, whose neighbours may already hold normals.
        return static_cast<float>(46 * p[0] + 130 * p[1] + 79 * p[2]);
    };
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Neighbours wrap; for sizes that are not powers of two they wrap
            // at the size itself.
            const uint32_t x1 = (x + 1) % width;
            const uint32_t y1 = (y + 1) % height;
            // Each slope adds the differences along two adjacent rows or columns, which smooths it
            // a little.
            const float gx = scale * (level(x1, y) - level(x, y) + level(x1, y1) - level(x, y1));
            const float gy = scale * (level(x, y1) - level(x, y) + level(x1, y1) - level(x1, y));
            const float n = std::sqrt(gx * gx + gy * gy + 1.0f);
            uint8_t *p = out + (static_cast<size_t>(y) * width + x) * 4;
            // Maps -1 to 1 onto 1 to 255, so a flat area becomes 128, 128, 255. The fourth byte is
            // not written.
            p[0] = static_cast<uint8_t>(WholePart(127.0f * gx / n + 128.0f));
            p[1] = static_cast<uint8_t>(WholePart(127.0f * gy / n + 128.0f));
            p[2] = static_cast<uint8_t>(WholePart(127.0f / n + 128.0f));
        }
    map->Touch();
}
