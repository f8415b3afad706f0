#pragma once
// A head-like scene for the preview page: a textured egg-shaped head facing
// -z with a nose, a jaw-opening and a smiling morph frame, an untextured
// neck, a camera in front, a speech script that opens the mouth and turns
// the head, and an audio clip whose sound follows the mouth. Shared by the
// generator's tests and the browser test's page maker.

#include "smbitmap.h"
#include "smcamera.h"
#include "smmaterial.h"
#include "smmorph.h"
#include "smpolygonmesh.h"
#include "smscene.h"
#include "smsound.h"
#include "smspeechscript.h"

#include <cmath>
#include <cstdint>

namespace smheadscene {

inline constexpr double PI = 3.14159265358979323846;
inline constexpr int SPEECH_RATE = 30;
inline constexpr int SOUND_RATE = 22050;

// How far the mouth is open at a time: closed at 0, fully open at 0.625 s.
inline float MouthOpening(double seconds)
{
    return float(0.5 - 0.5 * std::cos(2 * PI * 0.8 * seconds));
}

// Skin, hair, eyes and mouth painted where the head's texture coordinates
// put them (u = 0.5 is the middle of the face, v = 0 the top of the head).
inline SMBitmap *PaintHeadTexture(int size)
{
    SMBitmap *bitmap = new SMBitmap(size, size, 24);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            double u = (x + 0.5) / size, v = (y + 0.5) / size;
            uint32_t colour = 0xFFE0AC8Cu;
            if (v < 0.22 || (v < 0.45 && std::fabs(u - 0.5) > 0.22))
                colour = 0xFF5A3820u;
            double eye = std::pow((std::fabs(u - 0.5) - 0.065) / 0.03, 2) + std::pow((v - 0.40) / 0.025, 2);
            if (eye < 1)
                colour = eye < 0.35 ? 0xFF202840u : 0xFFF4F4F0u;
            if (std::fabs(u - 0.5) < 0.06 && std::fabs(v - 0.635) < 0.015)
                colour = 0xFFB03038u;
            bitmap->SetPixel(x, y, colour);
        }
    return bitmap;
}

// A voice-like sound, loud while the mouth opens: a hum with breath noise,
// which packs about as badly as recorded speech does.
inline SMSound *MakeSpeechSound(double seconds)
{
    int frames = int(seconds * SOUND_RATE);
    SMSound *sound = new SMSound(1, 16, SOUND_RATE, frames * 2);
    uint32_t noise = 12345;
    for (int i = 0; i < frames; i++) {
        double t = double(i) / SOUND_RATE;
        noise = noise * 1103515245u + 12345u;
        double breath = double(int32_t(noise >> 16 & 0x7FFF) - 16384) / 16384.0;
        double value =
            MouthOpening(t) * (14000.0 * std::sin(2 * PI * 180.0 * t) + 5000.0 * breath) + 300.0 * breath;
        sound->SetSample(i, int32_t(value));
    }
    return sound;
}

// Rows and columns set the head's size: 64 x 96 gives some 6300 vertices,
// about as many as a head at the program's finer subdivision.
inline void BuildHeadScene(SMScene &scene, double soundSeconds, int rows = 64, int columns = 96,
                           int textureSize = 256)
{
    SMTexture *texture = new SMTexture(&scene);
    texture->SetName("Sol_UV_Head");
    texture->SetBitmap(PaintHeadTexture(textureSize));

    SMMaterial *skin = new SMMaterial(&scene, texture);
    skin->SetName("Skin");
    SMMaterial *shirt = new SMMaterial(&scene);
    shirt->SetName("Shirt");
    shirt->SetDiffuse(0.2f, 0.35f, 0.7f);

    SMPolygonMesh *head = new SMPolygonMesh(&scene);
    head->SetName("Head");
    auto index = [columns](int row, int column) { return row * (columns + 1) + column; };
    for (int row = 0; row <= rows; row++) {
        double latitude = PI / 2 - PI * row / rows;
        for (int column = 0; column <= columns; column++) {
            double longitude = 2 * PI * column / columns;
            double x = 8.0 * std::cos(latitude) * std::sin(longitude);
            double y = 11.0 * std::sin(latitude);
            double z = 9.5 * std::cos(latitude) * std::cos(longitude);
            // The nose: a bump in the middle of the face.
            double dLong = longitude - PI, dLat = latitude + 0.05;
            z -= 2.2 * std::exp(-(dLong * dLong) / 0.012 - (dLat * dLat) / 0.03);
            head->AddVertex(SMVector3(float(x), float(y), float(z)));
        }
    }
    for (int row = 0; row < rows; row++)
        for (int column = 0; column < columns; column++) {
            SMPolygon *quad = head->AddQuad(index(row, column), index(row + 1, column),
                                            index(row + 1, column + 1), index(row, column + 1));
            const int corners[4][2] = {
                {row, column}, {row + 1, column}, {row + 1, column + 1}, {row, column + 1}};
            for (int c = 0; c < 4; c++)
                quad->SetUV(c, 0,
                            {float(corners[c][1]) / float(columns), float(corners[c][0]) / float(rows)});
            quad->SetMaterial(0, skin);
        }

    SMPolygonMesh *neck = new SMPolygonMesh(&scene);
    neck->SetName("Neck");
    for (int ring = 0; ring < 2; ring++)
        for (int column = 0; column < 24; column++) {
            double angle = 2 * PI * column / 24;
            double radius = ring == 0 ? 4.5 : 9.0;
            neck->AddVertex(SMVector3(float(radius * std::sin(angle)), ring == 0 ? -8.0f : -19.0f,
                                      float(radius * std::cos(angle))));
        }
    for (int column = 0; column < 24; column++)
        neck->AddQuad(column, 24 + column, 24 + (column + 1) % 24, (column + 1) % 24)->SetMaterial(0, shirt);

    // Speech frames hold target positions of the vertices they move.
    SMMorphChannel *morph = new SMMorphChannel(&scene);
    morph->SetName("Speech");
    morph->SetTarget(head);
    SMMorphFrame *jaw = new SMMorphFrame();
    jaw->SetName("Phoneme_Ox");
    SMMorphFrame *smile = new SMMorphFrame();
    smile->SetName("Viseme_Smile");
    for (int i = 0; i < head->GetVertexCount(); i++) {
        SMVector3 p = head->GetOriginalVertex(i);
        if (p.z < 0 && p.y < -1.0f && p.y > -9.0f) {
            float weight = std::fmin(1.0f, (-1.0f - p.y) / 3.0f) * std::fmin(1.0f, -p.z / 4.0f);
            jaw->AddVertex(i, SMVector3(p.x, p.y - 2.5f * weight, p.z + 0.8f * weight));
        }
        if (p.z < 0 && std::fabs(p.y + 3.5f) < 1.5f)
            smile->AddVertex(i, SMVector3(p.x * 1.1f, p.y + 0.4f * std::fabs(p.x) / 8.0f, p.z));
    }
    morph->AddFrame(jaw);
    morph->AddFrame(smile);

    SMCamera *camera = new SMCamera(&scene);
    camera->SetName("Front");
    camera->SetPosition(SMVector3(0, 0, -70));
    camera->SetFieldOfView(0.6f);

    SMAudioClip *clip = new SMAudioClip(&scene);
    clip->SetName("Speech");
    clip->SetSound(MakeSpeechSound(soundSeconds));

    SMSpeechScript *script = new SMSpeechScript(&scene);
    script->SetName("Script_Speech");
    script->SetFrameRate(SPEECH_RATE);
    script->SetAudioClip(clip);
    int frames = int(soundSeconds * SPEECH_RATE);
    SMSpeechTrack *mouth = new SMSpeechTrack(3, frames);
    SMSpeechTrack *yaw = new SMSpeechTrack(21, frames);
    SMSpeechTrack *pitch = new SMSpeechTrack(19, frames);
    for (int f = 0; f < frames; f++) {
        double t = double(f) / SPEECH_RATE;
        mouth->SetValue(f, MouthOpening(t));
        yaw->SetValue(f, float(0.12 * std::sin(2 * PI * 0.3 * t)));
        pitch->SetValue(f, float(0.25 * std::sin(2 * PI * 0.4 * t)));
    }
    script->AddTrack(mouth);
    script->AddTrack(yaw);
    script->AddTrack(pitch);
}

} // namespace smheadscene
