#pragma once
// The shipped head as the program hands it to the plug-in, for the benchmarks
// that export or load it.

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smgeometry.h"
#include "smmain.h"
#include "smmemorystream.h"
#include "smscene.h"
#include "smsolhandler.h"
#include "smsound.h"
#include "smspeechplayer.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The model block the program hands over for the shipped head fitted to the
// example photographs: its export scene at the given subdivision level and
// texture side, with a sound of the given length; empty when the head data
// cannot be read.
inline std::vector<uint8_t> ShippedHeadBlock(int32_t level, int32_t textureSide = 512, int seconds = 3)
{
    const std::string data = std::string(SM_TEST_SOURCE_DIR) + "/data/";
    SMInitialiseLibrary(SMVERSION_LIBRARY);
    if (SMGetGeometry().LoadFromFile((data + "Data/0.dat").c_str()) != SM_OK)
        return {};
    std::vector<uint8_t> block;
    {
        SMBitmap *front = new SMBitmap, *side = new SMBitmap;
        front->LoadFromFile((data + "example_front.jpg").c_str());
        side->LoadFromFile((data + "example_side.jpg").c_str());
        std::unique_ptr<SMBodyGenerator> generator(
            SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)), nullptr, front, side));
        if (generator) {
            // The head placed on the photographs as the example document has it.
            const float scale = 600 / 0.34f, rowAtOrigin = 300 + 0.023f * scale;
            const SMBox3 bounds = generator->GetHeadBounds();
            generator->SetHeadBox(0,
                                  SMBox2({240 - bounds.FMax.x * scale, rowAtOrigin + bounds.FMin.y * scale},
                                         {240 - bounds.FMin.x * scale, rowAtOrigin + bounds.FMax.y * scale}));
            generator->SetHeadBox(
                1, SMBox2({240 + (bounds.FMin.z + 0.019f) * scale, rowAtOrigin + bounds.FMin.y * scale},
                          {240 + (bounds.FMax.z + 0.019f) * scale, rowAtOrigin + bounds.FMax.y * scale}));
            generator->GetHeadMesh();
            const int rate = 22050;
            SMSound sound(1, 16, rate, seconds * rate * 2);
            for (int i = 0; i < seconds * rate; i++)
                sound.SetSample(i, static_cast<int32_t>(std::sin(i * 0.05) * 12000));
            sound.SetName("speech.wav");
            // The speech script's idle motion follows the speech clock and the
            // program-wide random sequence: both start from zero here, so that
            // every run exports the same world.
            SMSpeechGenerator::SetClock([] { return 0.0; });
            SMSpeechGenerator::ResetState();
            std::unique_ptr<SMScene> scene(generator->CreateExportScene(textureSide, &sound, false, level));
            SMSpeechGenerator::SetClock(nullptr);
            SMMemoryStream stream;
            SMSOLHandler handler;
            if (scene && handler.SaveToStream(&stream, scene.get()) == SM_OK)
                block.assign(stream.GetData(), stream.GetData() + stream.GetSize());
        }
    }
    SMGetGeometry().Clear();
    return block;
}
