/*
 * Builds a scene in memory through the scene classes and turns it into model-file bytes, so a test
 * needs no model on disk. The head's vertex numbers, ring times 16 plus segment, are shared by the
 * quads, the bones and the morph frame, so a change to the ring or segment count moves all of them
 * together. ZAddEyes extends a scene in place and has to run before ZModelBlock if the block is to
 * hold the eyes.
 */
#pragma once
// A small head as the program exports it: an egg-shaped textured mesh round
// the origin with a morph target, a skeleton whose bones carry vertices, and
// a speech script whose sound has the given rate; and the model block the
// program hands the plug-in for it.

#include "smbitmap.h"
#include "smfilehandler.h"
#include "smmaterial.h"
#include "smmemorystream.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smskeleton.h"
#include "smsolhandler.h"
#include "smsound.h"
#include "smspeechscript.h"

#include <cmath>
#include <cstdint>
#include <vector>

inline void ZBuildHeadScene(SMScene &scene, int speechRate)
{
    SMTexture *photo = new SMTexture(&scene);
    photo->SetName("Photo");
    SMBitmap *bitmap = new SMBitmap(64, 64, 24);
    // The sums stay inside one byte each, 200 to 231 and 150 to 213, so no part of a pixel spills
    // into its neighbour.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            bitmap->SetPixel(x, y, 0xFF000000u | uint32_t(200 + x / 2) << 16 | uint32_t(150 + y) << 8 | 120u);
    photo->SetBitmap(bitmap);
    SMMaterial *skin = new SMMaterial(&scene, photo);
    skin->SetName("Skin");

    SMPolygonMesh *head = new SMPolygonMesh(&scene);
    head->SetName("Head");
    const int rings = 10, segments = 16;
    const float pi = 3.14159265f;
    // Eleven rings of 16 make 176 vertices, from y = 1.1 down to -1.1. Each pole is a whole ring
    // of 16 vertices at practically one point, which keeps the numbering regular.
    for (int r = 0; r <= rings; ++r) {
        const float theta = pi * float(r) / rings;
        for (int s = 0; s < segments; ++s) {
            const float phi = 2 * pi * float(s) / segments;
            head->AddVertex(SMVector3(0.8f * std::sin(theta) * std::cos(phi), 1.1f * std::cos(theta),
                                      0.9f * std::sin(theta) * std::sin(phi)));
        }
    }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            // The modulo closes the ring: for r = 0 and s = 15, a is 15 and b is 0, not 16, which
            // already belongs to the next ring.
            const int a = r * segments + s, b = r * segments + (s + 1) % segments;
            SMPolygon *quad = head->AddQuad(a, b, b + segments, a + segments);
            quad->SetMaterial(0, skin);
            // The texture coordinates belong to the quad's corners, not to the vertices, so the
            // last segment can end at u = 1 on the vertices where the first one starts at 0.
            const float u0 = float(s) / segments, u1 = float(s + 1) / segments;
            const float v0 = float(r) / rings, v1 = float(r + 1) / rings;
            quad->SetUV(0, 0, {u0, v0});
            quad->SetUV(1, 0, {u1, v0});
            quad->SetUV(2, 0, {u1, v1});
            quad->SetUV(3, 0, {u0, v1});
        }

    SMSkeleton *skeleton = new SMSkeleton(&scene);
    skeleton->SetName("Bones");
    skeleton->SetMesh(head);
    SMBone *neck = new SMBone(skeleton);
    neck->SetName("Neck");
    // Vertices 128 to 160 go to the neck and 96 to 127 to the jaw, so no vertex has two bones.
    for (int i = (rings - 2) * segments; i <= rings * segments; ++i)
        neck->AddIndex(i);
    SMBone *jaw = new SMBone(skeleton);
    jaw->SetName("Jaw");
    jaw->SetParent(neck);
    for (int i = (rings - 4) * segments; i < (rings - 2) * segments; ++i)
        jaw->AddIndex(i);
    skeleton->SetRoot(neck);

    SMMorphChannel *smile = new SMMorphChannel(&scene);
    smile->SetName("Smile");
    smile->SetTarget(head);
    SMMorphFrame *frame = new SMMorphFrame();
    frame->SetName("Open");
    // Moves ring 6, vertices 96 to 111, down by 0.1; the jaw carries all of them.
    for (int i = (rings - 4) * segments; i < (rings - 3) * segments; ++i)
        frame->AddVertex(i, SMVector3(0, -0.1f, 0));
    smile->AddFrame(frame);

    // One sample per tick of the rate gives one second of sound, the same length as the 25 track
    // values at 25 frames a second. Each sample takes two bytes, hence the doubled size.
    const int samples = speechRate;
    SMSound *sound = new SMSound(1, 16, speechRate, samples * 2);
    for (int i = 0; i < samples; ++i)
        sound->SetSample(i, int32_t(8000 * std::sin(i * 2400.0 / speechRate)));
    SMAudioClip *clip = new SMAudioClip(&scene);
    clip->SetName("Voice");
    clip->SetSound(sound);
    SMSpeechScript *script = new SMSpeechScript(&scene);
    script->SetName("Speech");
    script->SetFrameRate(25);
    SMSpeechTrack *track = new SMSpeechTrack(3, 25);
    for (int i = 0; i < 25; ++i)
        track->SetValue(i, float(i % 5) * 0.2f);
    script->AddTrack(track);
    script->SetAudioClip(clip);
}

// The block the program hands the plug-in: the scene in the model-file format.
inline std::vector<uint8_t> ZModelBlock(SMScene &scene)
{
    SMMemoryStream stream;
    SMSOLHandler handler;
    if (handler.SaveToStream(&stream, &scene) != SM_OK)
        return {};
    // The stream is local and its buffer is not handed on, so the bytes are copied out before it
    // goes.
    const uint8_t *data = stream.GetData();
    return std::vector<uint8_t>(data, data + stream.GetSize());
}

// A second textured mesh beside the head, the eyes, whose texture is
// smaller: selections then hold two textures and two materials.
inline void ZAddEyes(SMScene &scene)
{
    SMTexture *iris = new SMTexture(&scene);
    iris->SetName("Iris");
    SMBitmap *bitmap = new SMBitmap(32, 32, 24);
    // Again each sum fits a byte: at most 226 and 245.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            bitmap->SetPixel(x, y, 0xFF000000u | uint32_t(40 + 6 * x) << 8 | uint32_t(90 + 5 * y));
    iris->SetBitmap(bitmap);
    SMMaterial *material = new SMMaterial(&scene, iris);
    material->SetName("EyeSurface");
    SMPolygonMesh *eyes = new SMPolygonMesh(&scene);
    eyes->SetName("Eyes");
    eyes->AddVertex(SMVector3(-0.4f, 0.3f, 0.9f));
    eyes->AddVertex(SMVector3(0.4f, 0.3f, 0.9f));
    eyes->AddVertex(SMVector3(0.4f, 0.5f, 0.9f));
    eyes->AddVertex(SMVector3(-0.4f, 0.5f, 0.9f));
    SMPolygon *quad = eyes->AddQuad(0, 1, 2, 3);
    quad->SetMaterial(0, material);
    quad->SetUV(0, 0, {0, 0});
    quad->SetUV(1, 0, {1, 0});
    quad->SetUV(2, 0, {1, 1});
    quad->SetUV(3, 0, {0, 1});
}
