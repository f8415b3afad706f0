/*
 * Builds a scene of linked chunks with fixed, computable values and checks two scenes against each
 * other with gtest assertions. BuildRichScene fills the scene it is given, and ExpectSameScene
 * walks both scenes in step by chunk index, picks a branch by class ID and hands floats, vectors,
 * matrices and bitmaps to the small Expect helpers. The two scenes hold different objects, so
 * links between chunks are compared by chunk number and links between bones by position in the
 * skeleton, not by pointer. A field added to the builder is only covered once the matching branch
 * compares it too.
 */
#pragma once
// A scene that holds every chunk class the model file stores, with values
// that differ from every default, and a comparison of every stored field.
// Shared by the model-file tests, the plug-in tests and the benchmark.

#include "smbitmap.h"
#include "smcamera.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smplacement.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smskeleton.h"
#include "smsound.h"
#include "smspeechscript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace smsoltest {

inline SMMatrix3 TestMatrix(float seed)
{
    // Each axis gets its own factor, so swapped axes or a lost sign show up in the comparison.
    // Seed 1 gives angles 0.1, 0.2, -0.3 and the translation (1, 2, -1). Different seeds keep the
    // matrices of different bones and placements apart; seed 0 would make all angles and offsets
    // zero.
    SMMatrix3 matrix;
    matrix.Rotate(0.1f * seed, 0.2f * seed, -0.3f * seed);
    matrix.Translate(SMVector3(seed, 2 * seed, -seed));
    return matrix;
}

// Chunks in creation order: the material comes before the texture it uses,
// so a reference to a later chunk is covered.
inline void BuildRichScene(SMScene &scene)
{
    // Every chunk is handed the scene in its constructor, and nothing is deleted here: bitmaps,
    // bones, frames, tracks and the sound are passed on to the object that uses them.
    SMMaterial *skin = new SMMaterial(&scene);
    skin->SetName("Skin");
    skin->SetDiffuse(0.9f, 0.7f, 0.6f);
    skin->SetAmbient(0.1f, 0.2f, 0.3f);
    skin->SetSpecular(0.4f, 0.5f, 0.6f);
    skin->SetEmissive(0.05f, 0.06f, 0.07f);
    skin->SetShininess(0.35f);
    skin->SetOpacity(0.75f);

    SMTexture *photo = new SMTexture(&scene);
    photo->SetName("Photo");
    SMBitmap *gradient = new SMBitmap(32, 24, 24);
    // The factors keep each channel within its byte: x * 7 ends at 217 and y * 9 at 207, so pixel
    // (31, 23) is 0xFFD9CF40. A larger bitmap would let one channel run into the next. The image
    // changes in small even steps, and is compared with a tolerance because this texture is marked
    // as JPEG.
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 32; x++)
            gradient->SetPixel(x, y, 0xFF000000u | uint32_t(x * 7) << 16 | uint32_t(y * 9) << 8 | 0x40u);
    photo->SetBitmap(gradient);
    photo->SetJPEG(1);
    // This differs from the 100 that ExpectSameScene expects in the second scene, so a quality
    // carried over from here would fail that check.
    photo->SetQuality(85);
    photo->SetFileName("photo.jpg");
    skin->SetTexture(photo);

    SMTexture *raw = new SMTexture(&scene);
    raw->SetName("Raw");
    SMBitmap *pattern = new SMBitmap(5, 3, 32);
    // All four bytes vary, the top one included, because this bitmap is compared bit for bit.
    // Pixel (0, 0) is 0x10203040 and pixel (4, 2) is 0x50A0F140 + 0x020A0602 = 0x52AAF742. The
    // arithmetic is unsigned, so a larger size would wrap without undefined behaviour.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++)
            pattern->SetPixel(x, y, uint32_t(0x10203040u * uint32_t(x + 1) + uint32_t(y * 0x01050301)));
    raw->SetBitmap(pattern);
    raw->SetFileName("raw.bmp");

    // This texture gets a file name and the JPEG mark but no bitmap, which covers the case where
    // only the reference to an image exists.
    SMTexture *external = new SMTexture(&scene);
    external->SetName("External");
    external->SetFileName("textures/eyes.jpg");
    external->SetJPEG(1);

    // Here the texture exists before its material, the reverse of the order used for skin and
    // photo.
    SMMaterial *eyes = new SMMaterial(&scene, external);
    eyes->SetName("Eyes");

    SMPolygonMesh *head = new SMPolygonMesh(&scene);
    head->SetName("Head");
    // The two vectors of a vertex differ in x and z, so mixing them up is noticed: for i = 3 they
    // are (3, 4.5, -3) and (3.25, 4.5, -2).
    for (int i = 0; i < 6; i++)
        head->AddVertex(SMVector3(float(i), float(i * i) * 0.5f, -float(i)),
                        SMVector3(float(i) + 0.25f, float(i * i) * 0.5f, 1.0f - float(i)));
    SMPolygon *triangle = head->AddTriangle(0, 1, 2);
    triangle->SetUV(0, 0, {0.0f, 0.1f});
    triangle->SetUV(1, 0, {0.5f, 0.6f});
    triangle->SetUV(2, 0, {1.0f, 0.9f});
    triangle->SetMaterial(0, skin);
    SMPolygon *quad = head->AddQuad(2, 3, 4, 5);
    // Steps of 1/8 and 1/4 are exact in binary floating point. Corner 3 gets u = 0.375 and v =
    // 0.25.
    for (int c = 0; c < 4; c++)
        quad->SetUV(c, 0, {0.125f * float(c), 1.0f - 0.25f * float(c)});
    quad->SetMaterial(0, eyes);
    quad->SetVisible(false);
    // The extra bit is added with OR after SetVisible, so the state that call left in the flags is
    // kept. The comparison looks at the whole flag word.
    quad->FFlags |= 0x80;
    // No material or UVs are set on this triangle, which covers a polygon whose material number is
    // -1.
    head->AddTriangle(5, 4, 0);
    head->SetFakeLighting(1);

    SMCamera *camera = new SMCamera(&scene);
    camera->SetName("Front");
    camera->SetProjectionType(SMPROJECTION_ORTHOGRAPHIC);
    camera->SetPosition(SMVector3(1, 2, 30));
    camera->SetRotation(0.1f, -0.2f, 0.3f);
    camera->SetFieldOfView(0.9f);
    camera->SetNearClip(0.5f);
    camera->SetFarClip(500);
    camera->SetZoom(2.5f);

    SMSkeleton *skeleton = new SMSkeleton(&scene);
    skeleton->SetName("Bones");
    skeleton->SetMesh(head);
    // The bones form a chain, Neck to Jaw to Eye, so a parent that is itself a child is covered.
    // Neck has two vertex indices, Jaw one and Eye none.
    SMBone *root = new SMBone(skeleton);
    root->SetName("Neck");
    root->SetLocalMatrix(TestMatrix(1));
    root->AddIndex(0);
    root->AddIndex(1);
    SMBone *jaw = new SMBone(skeleton);
    jaw->SetName("Jaw");
    jaw->SetParent(root);
    jaw->SetLocalMatrix(TestMatrix(2));
    jaw->AddIndex(4);
    SMBone *eye = new SMBone(skeleton);
    eye->SetName("Eye");
    eye->SetParent(jaw);
    eye->SetLocalMatrix(TestMatrix(3));
    skeleton->SetRoot(root);
    // The two weights add up to 1, and the links skip the middle bone. The second skin vertex has
    // no links at all, so an empty list is covered.
    SMSkinVertex *skinVertex = new SMSkinVertex();
    skinVertex->AddLink(root, SMVector3(0.1f, 0.2f, 0.3f), 0.6f);
    skinVertex->AddLink(eye, SMVector3(-1, -2, -3), 0.4f);
    skeleton->GetSkin()->AddVertex(skinVertex);
    skeleton->GetSkin()->AddVertex(new SMSkinVertex());

    SMMorphChannel *smile = new SMMorphChannel(&scene);
    smile->SetName("Smile");
    smile->SetLabel("Mouth");
    smile->SetTarget(head);
    // The frames differ in name, positions and the second vertex index: frame 0 moves vertices 1
    // and 3, frame 1 moves vertices 1 and 4. A third frame, added after the loop, has neither name
    // nor vertices.
    for (int f = 0; f < 2; f++) {
        SMMorphFrame *frame = new SMMorphFrame();
        frame->SetName(f == 0 ? "Half" : "Full");
        frame->AddVertex(1, SMVector3(1.5f, float(f), 2));
        frame->AddVertex(3 + f, SMVector3(-1, -2, float(f) - 3));
        smile->AddFrame(frame);
    }
    smile->AddFrame(new SMMorphFrame());

    SMBoneChannel *nod = new SMBoneChannel(&scene);
    nod->FSkeleton = skeleton;
    // Frame 0 holds bones 0 and 2, frame 1 holds bones 1 and 2, so the frames do not list the same
    // bones. Bones are given here by number, not by pointer.
    for (int f = 0; f < 2; f++) {
        SMBoneFrame *frame = new SMBoneFrame();
        frame->AddPosition(f, TestMatrix(4.0f + float(f)));
        // An identity carries other flags than the general matrices.
        frame->AddPosition(2, f == 0 ? TestMatrix(-1.0f) : SMMatrix3());
        nod->AddFrame(frame);
    }

    SMPlacement *world = new SMPlacement(&scene);
    world->SetName("World");
    world->SetLocalMatrix(TestMatrix(6));
    SMInstance *instance = new SMInstance(&scene);
    instance->SetName("HeadInstance");
    instance->SetParent(world);
    instance->SetLocalMatrix(TestMatrix(7));
    instance->SetObject(head);

    SMBackground *background = new SMBackground(&scene);
    background->SetName("Backdrop");
    background->SetMaterial(eyes);
    background->SetVisible(0);

    SMAudioClip *clip = new SMAudioClip(&scene);
    clip->SetName("Voice");
    SMSound *sound = new SMSound(1, 16, 11025, 200);
    // The samples take both signs and stay within 16 bits: they rise from -10000 in steps of 331
    // to 9860 at i = 60, then wrap to -9809 at i = 61. One hundred samples of two bytes make up
    // the 200 given to the constructor.
    for (int i = 0; i < 100; i++)
        sound->SetSample(i, (i * 331) % 20000 - 10000);
    clip->SetSound(sound);
    // This clip is given no sound, so the comparison also meets a clip without one.
    SMAudioClip *silent = new SMAudioClip(&scene);
    silent->SetName("Silent");

    SMSpeechScript *script = new SMSpeechScript(&scene);
    script->SetName("Speech");
    script->SetFrameRate(25);
    // Channel 3 runs from 0.03 to 0.53 and channel 29 from 0.29 to 0.79, so exchanged tracks are
    // noticed. The track added after the loop has no values.
    for (int channel : {3, 29}) {
        SMSpeechTrack *track = new SMSpeechTrack(channel, 5);
        for (int i = 0; i < 5; i++)
            track->SetValue(i, float(channel) * 0.01f + float(i) * 0.125f);
        script->AddTrack(track);
    }
    script->AddTrack(new SMSpeechTrack(0, 0));
    script->SetAudioClip(clip);
}

// The number of the chunk in its scene, -1 for none.
inline int32_t Number(SMChunk *chunk)
{
    return chunk ? chunk->GetIndex() : -1;
}

inline void ExpectFloats(const float *a, const float *b, int count)
{
    // The comparison is exact, with no rounding allowed, so values must come back bit for bit
    // apart from the sign of zero. A NaN would fail even against itself. Both arrays must hold at
    // least count elements.
    for (int i = 0; i < count; i++)
        EXPECT_EQ(a[i], b[i]) << "element " << i;
}

inline void ExpectVectors(const SMVector3 &a, const SMVector3 &b)
{
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
}

// The elements and the flags: both are stored.
inline void ExpectMatrices(const SMMatrix3 &a, const SMMatrix3 &b)
{
    ExpectFloats(a.GetElements(), b.GetElements(), 16);
    EXPECT_EQ(a.FFlags, b.FFlags);
}

inline void ExpectBitmaps(SMBitmap *a, SMBitmap *b, int tolerance)
{
    // Two null bitmaps count as equal. A failed ASSERT leaves only this helper; the caller goes on
    // with the next chunk.
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a)
        return;
    ASSERT_EQ(a->GetWidth(), b->GetWidth());
    ASSERT_EQ(a->GetHeight(), b->GetHeight());
    // Zero tolerance demands the same pixel size and all 32 bits of each pixel. With a tolerance,
    // the pixel size is not compared.
    if (tolerance == 0) {
        EXPECT_EQ(a->GetPixelSize(), b->GetPixelSize());
    }
    int worst = 0;
    for (int y = 0; y < a->GetHeight(); y++) {
        for (int x = 0; x < a->GetWidth(); x++) {
            uint32_t pa = a->GetPixel(x, y), pb = b->GetPixel(x, y);
            if (tolerance == 0) {
                EXPECT_EQ(pa, pb) << x << "," << y;
                continue;
            }
            // The shifts 0, 8 and 16 cover the three low bytes; the top byte is ignored.
            // 0xFFD9CF40 against 0xFFD6D040 differs by 0, 1 and 3, so worst becomes 3. Only the
            // largest difference in the image is reported, once, after the loops.
            for (int shift = 0; shift < 24; shift += 8)
                worst = std::max(worst, std::abs(int((pa >> shift) & 0xFF) - int((pb >> shift) & 0xFF)));
        }
    }
    EXPECT_LE(worst, tolerance);
}

// Every field the model file stores; JPEG-stored images within the
// tolerance given.
inline void ExpectSameScene(SMScene &a, SMScene &b, int jpegTolerance)
{
    // Counts are checked with ASSERT throughout, because the loops index both sides up to the
    // count of the first. Plain values use EXPECT, so one run reports every differing field it
    // reaches.
    ASSERT_EQ(a.GetChunkCount(), b.GetChunkCount());
    for (int i = 0; i < a.GetChunkCount(); i++) {
        // Adds the chunk number to failures raised inside the helpers too, which do not know which
        // chunk they are comparing.
        SCOPED_TRACE(testing::Message() << "chunk " << i);
        SMChunk *ca = a.GetChunk(i), *cb = b.GetChunk(i);
        // Must stop on a mismatch: the branches below cast both chunks to the class chosen from
        // the first one alone.
        ASSERT_EQ(ca->GetClassID(), cb->GetClassID());
        EXPECT_EQ(ca->GetIndex(), cb->GetIndex());
        if (ca->GetClassID() != SMCLASSID_BONECHANNEL) {
            EXPECT_STREQ(ca->GetName().c_str(), cb->GetName().c_str());
        }
        switch (ca->GetClassID()) {
        case SMCLASSID_MATERIAL: {
            auto *ma = static_cast<SMMaterial *>(ca), *mb = static_cast<SMMaterial *>(cb);
            ExpectFloats(ma->GetDiffuse(), mb->GetDiffuse(), 3);
            ExpectFloats(ma->GetAmbient(), mb->GetAmbient(), 3);
            ExpectFloats(ma->GetSpecular(), mb->GetSpecular(), 3);
            ExpectFloats(ma->GetEmissive(), mb->GetEmissive(), 3);
            EXPECT_EQ(ma->GetShininess(), mb->GetShininess());
            EXPECT_EQ(ma->GetOpacity(), mb->GetOpacity());
            EXPECT_EQ(Number(ma->GetTexture()), Number(mb->GetTexture()));
            break;
        }
        case SMCLASSID_TEXTURE: {
            auto *ta = static_cast<SMTexture *>(ca), *tb = static_cast<SMTexture *>(cb);
            EXPECT_EQ(ta->IsInMemory(), tb->IsInMemory());
            EXPECT_EQ(ta->GetJPEG(), tb->GetJPEG());
            EXPECT_STREQ(ta->GetFileName().c_str(), tb->GetFileName().c_str());
            // The quality is not stored.
            EXPECT_EQ(tb->GetQuality(), 100);
            if (ta->IsInMemory())
                ExpectBitmaps(ta->GetBitmap(), tb->GetBitmap(), ta->GetJPEG() ? jpegTolerance : 0);
            break;
        }
        case SMCLASSID_POLYGONMESH: {
            auto *ma = static_cast<SMPolygonMesh *>(ca), *mb = static_cast<SMPolygonMesh *>(cb);
            ASSERT_EQ(ma->GetVertexCount(), mb->GetVertexCount());
            for (int v = 0; v < ma->GetVertexCount(); v++) {
                ExpectVectors(ma->GetVertex(v), mb->GetVertex(v));
                ExpectVectors(ma->GetOriginalVertex(v), mb->GetOriginalVertex(v));
            }
            ASSERT_EQ(ma->GetPolygonCount(), mb->GetPolygonCount());
            for (int p = 0; p < ma->GetPolygonCount(); p++) {
                SMPolygon *pa = ma->GetPolygon(p), *pb = mb->GetPolygon(p);
                ASSERT_EQ(pa->GetCornerCount(), pb->GetCornerCount());
                for (int c = 0; c < pa->GetCornerCount(); c++) {
                    EXPECT_EQ(pa->GetVertexIndex(c), pb->GetVertexIndex(c));
                    EXPECT_EQ(pa->GetUV(c, 0)->u, pb->GetUV(c, 0)->u);
                    EXPECT_EQ(pa->GetUV(c, 0)->v, pb->GetUV(c, 0)->v);
                }
                EXPECT_EQ(Number(pa->GetMaterial(0)), Number(pb->GetMaterial(0)));
                EXPECT_EQ(pa->FFlags, pb->FFlags);
            }
            EXPECT_EQ(ma->GetFakeLighting(), mb->GetFakeLighting());
            break;
        }
        case SMCLASSID_CAMERA: {
            auto *ka = static_cast<SMCamera *>(ca), *kb = static_cast<SMCamera *>(cb);
            EXPECT_EQ(ka->GetProjectionType(), kb->GetProjectionType());
            ExpectFloats(ka->GetPosition(), kb->GetPosition(), 3);
            ExpectVectors(ka->GetRotation(), kb->GetRotation());
            EXPECT_EQ(ka->GetFieldOfView(), kb->GetFieldOfView());
            EXPECT_EQ(ka->GetNearClip(), kb->GetNearClip());
            EXPECT_EQ(ka->GetFarClip(), kb->GetFarClip());
            EXPECT_EQ(ka->GetZoom(), kb->GetZoom());
            break;
        }
        case SMCLASSID_SKELETON: {
            auto *sa = static_cast<SMSkeleton *>(ca), *sb = static_cast<SMSkeleton *>(cb);
            EXPECT_EQ(Number(sa->GetMesh()), Number(sb->GetMesh()));
            ASSERT_EQ(sa->GetBoneCount(), sb->GetBoneCount());
            for (int k = 0; k < sa->GetBoneCount(); k++) {
                SMBone *ba = sa->GetBone(k), *bb = sb->GetBone(k);
                EXPECT_STREQ(ba->GetName().c_str(), bb->GetName().c_str());
                // Bones have no chunk number here, so parents, the root and skin links are
                // compared by their position in the bone list.
                EXPECT_EQ(sa->FindBoneIndex(ba->GetParent()), sb->FindBoneIndex(bb->GetParent()));
                ExpectMatrices(ba->GetLocalMatrix(), bb->GetLocalMatrix());
                ASSERT_EQ(ba->GetIndexCount(), bb->GetIndexCount());
                for (int v = 0; v < ba->GetIndexCount(); v++)
                    EXPECT_EQ(ba->GetIndex(v), bb->GetIndex(v));
            }
            EXPECT_EQ(sa->FindBoneIndex(sa->GetRoot()), sb->FindBoneIndex(sb->GetRoot()));
            ASSERT_EQ(sa->GetSkin()->GetVertexCount(), sb->GetSkin()->GetVertexCount());
            for (int v = 0; v < sa->GetSkin()->GetVertexCount(); v++) {
                SMSkinVertex *va = sa->GetSkin()->GetVertex(v), *vb = sb->GetSkin()->GetVertex(v);
                ASSERT_EQ(va->GetLinkCount(), vb->GetLinkCount());
                for (int l = 0; l < va->GetLinkCount(); l++) {
                    EXPECT_EQ(sa->FindBoneIndex(va->GetLink(l)->Bone),
                              sb->FindBoneIndex(vb->GetLink(l)->Bone));
                    ExpectVectors(va->GetLink(l)->Offset, vb->GetLink(l)->Offset);
                    EXPECT_EQ(va->GetLink(l)->Weight, vb->GetLink(l)->Weight);
                }
            }
            break;
        }
        case SMCLASSID_MORPHCHANNEL: {
            auto *ma = static_cast<SMMorphChannel *>(ca), *mb = static_cast<SMMorphChannel *>(cb);
            EXPECT_STREQ(ma->GetLabel().c_str(), mb->GetLabel().c_str());
            EXPECT_EQ(Number(ma->GetTarget()), Number(mb->GetTarget()));
            ASSERT_EQ(ma->GetFrameCount(), mb->GetFrameCount());
            for (int f = 0; f < ma->GetFrameCount(); f++) {
                SMMorphFrame *fa = ma->GetFrame(f), *fb = mb->GetFrame(f);
                EXPECT_STREQ(fa->GetName().c_str(), fb->GetName().c_str());
                ASSERT_EQ(fa->GetVertexCount(), fb->GetVertexCount());
                for (int v = 0; v < fa->GetVertexCount(); v++) {
                    EXPECT_EQ(fa->GetVertex(v)->Index, fb->GetVertex(v)->Index);
                    ExpectVectors(fa->GetVertex(v)->Position, fb->GetVertex(v)->Position);
                }
            }
            break;
        }
        case SMCLASSID_BONECHANNEL: {
            auto *ba = static_cast<SMBoneChannel *>(ca), *bb = static_cast<SMBoneChannel *>(cb);
            EXPECT_EQ(Number(ba->FSkeleton), Number(bb->FSkeleton));
            ASSERT_EQ(ba->GetFrameCount(), bb->GetFrameCount());
            for (int f = 0; f < ba->GetFrameCount(); f++) {
                SMBoneFrame *fa = ba->GetFrame(f), *fb = bb->GetFrame(f);
                ASSERT_EQ(fa->GetPositionCount(), fb->GetPositionCount());
                for (int k = 0; k < fa->GetPositionCount(); k++) {
                    EXPECT_EQ(fa->GetPosition(k)->Bone, fb->GetPosition(k)->Bone);
                    ExpectMatrices(fa->GetPosition(k)->Matrix, fb->GetPosition(k)->Matrix);
                }
            }
            break;
        }
        case SMCLASSID_INSTANCE:
            EXPECT_EQ(Number(static_cast<SMInstance *>(ca)->GetObject()),
                      Number(static_cast<SMInstance *>(cb)->GetObject()));
            // An instance also has a parent and a local matrix, so it goes on to the placement
            // checks. The cast there relies on an instance being a placement.
            [[fallthrough]];
        case SMCLASSID_PLACEMENT: {
            auto *pa = static_cast<SMPlacement *>(ca), *pb = static_cast<SMPlacement *>(cb);
            EXPECT_EQ(Number(pa->GetParent()), Number(pb->GetParent()));
            ExpectMatrices(pa->GetLocalMatrix(), pb->GetLocalMatrix());
            break;
        }
        case SMCLASSID_BACKGROUND: {
            auto *ba = static_cast<SMBackground *>(ca), *bb = static_cast<SMBackground *>(cb);
            EXPECT_EQ(Number(ba->GetMaterial()), Number(bb->GetMaterial()));
            EXPECT_EQ(ba->GetVisible(), bb->GetVisible());
            break;
        }
        case SMCLASSID_AUDIOCLIP: {
            SMSound *sa = static_cast<SMAudioClip *>(ca)->GetSound(),
                    *sb = static_cast<SMAudioClip *>(cb)->GetSound();
            ASSERT_EQ(sa == nullptr, sb == nullptr);
            if (sa) {
                EXPECT_EQ(sa->GetChannels(), sb->GetChannels());
                EXPECT_EQ(sa->GetBitsPerSample(), sb->GetBitsPerSample());
                EXPECT_EQ(sa->GetSampleRate(), sb->GetSampleRate());
                ASSERT_EQ(sa->GetDataSize(), sb->GetDataSize());
                // Samples are compared as raw bytes. The size test keeps an empty sound from
                // handing memcmp a null pointer, which is undefined even for zero bytes.
                if (sa->GetDataSize() > 0) {
                    EXPECT_EQ(std::memcmp(sa->GetData(), sb->GetData(), size_t(sa->GetDataSize())), 0);
                }
            }
            break;
        }
        case SMCLASSID_SPEECHSCRIPT: {
            auto *sa = static_cast<SMSpeechScript *>(ca), *sb = static_cast<SMSpeechScript *>(cb);
            EXPECT_EQ(sa->GetFrameRate(), sb->GetFrameRate());
            EXPECT_EQ(Number(sa->GetAudioClip()), Number(sb->GetAudioClip()));
            ASSERT_EQ(sa->GetTrackCount(), sb->GetTrackCount());
            for (int t = 0; t < sa->GetTrackCount(); t++) {
                SMSpeechTrack *ta = sa->GetTrack(t), *tb = sb->GetTrack(t);
                EXPECT_EQ(ta->GetChannel(), tb->GetChannel());
                ASSERT_EQ(ta->GetCount(), tb->GetCount());
                for (int v = 0; v < ta->GetCount(); v++)
                    EXPECT_EQ(ta->GetValue(v), tb->GetValue(v));
            }
            break;
        }
        // A chunk class without its own branch fails here instead of passing uncompared, and the
        // loop continues with the next chunk.
        default:
            ADD_FAILURE() << "unexpected class " << ca->GetClassID();
        }
    }
}

} // namespace smsoltest
