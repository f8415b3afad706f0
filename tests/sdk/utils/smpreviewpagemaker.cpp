// Writes the pages the browser test opens: a preview of the built-in head
// with 7.5 seconds of speech cut to 7, the same page with one character of
// the model array changed, one with a character of the sound array
// changed, a page whose intact array holds a model file cut
// short, a small page whose model the test damages in many ways, and the
// template with no arrays at all.

#include "smbitmap.h"
#include "smcamera.h"
#include "smfile.h"
#include "smfilename.h"
#include "smheadscene.h"
#include "smmain.h"
#include "smmaterial.h"
#include "smmemorystream.h"
#include "smmorph.h"
#include "smplayhtmlgenerator.h"
#include "smpolygonmesh.h"
#include "smsolhandler.h"
#include "smspeechscript.h"
#include "smstream.h"
#include "smwavhandler.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

// Speech channels: "Phoneme_Ox", the head's pitch and yaw.
constexpr int BUILTIN_CHANNEL_OX = 3;
constexpr int BUILTIN_CHANNEL_PITCH = 19;
constexpr int BUILTIN_CHANNEL_YAW = 21;
// The template head's polygons that cover the mouth opening.
constexpr int BUILTIN_MOUTH_FIRST = 398;
constexpr int BUILTIN_MOUTH_LAST = 405;

bool ReadText(const std::string &path, std::string &text)
{
    std::ifstream file(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return bool(file) || file.eof();
}

bool WriteText(const std::string &path, const std::string &text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
    return bool(file);
}

bool SavePlain(SMScene &scene, SMMemoryStream &model)
{
    SMSOLHandler handler;
    return handler.SaveToStreamCompressed(&model, &scene, 0) == SM_OK;
}

// The template with the arrays of the given model file bytes and sound.
bool WritePageOf(SMMemoryStream &model, const SMSound &sound, const std::string &path)
{
    SMMemoryStream soundBlock;
    sound.SaveToStream(&soundBlock, true);
    SMMemoryStream arrays;
    if (SMPlayHTMLGenerator::WriteArray("Model", &arrays, &model) != SM_OK ||
        SMPlayHTMLGenerator::WriteArray("Sound", &arrays, &soundBlock) != SM_OK)
        return false;
    std::string page;
    if (!ReadText(SMPlayHTMLGenerator::GetTemplatePath(), page))
        return false;
    page.replace(page.find(SMPLAYHTML_PLACEHOLDER), std::string(SMPLAYHTML_PLACEHOLDER).size(),
                 std::string(reinterpret_cast<char *>(arrays.GetData()), size_t(arrays.GetSize())));
    return WriteText(path, page);
}

// The built-in head as the program ships it: the template head "Geo_Human"
// and the eyes, teeth and tongue with their speech frames from "0.dat", the
// head textured with the example front photograph, a camera in front, a
// speech script that opens the mouth and turns the head, and the same
// voice-like sound as the small head's.
// The scene of the built-in head data file: its version, then the model
// file of its objects in a memory-stream block.
bool LoadBuiltInScene(const std::string &path, SMScene &scene)
{
    SMFile file;
    uint32_t version = 0;
    if (!file.Open(path.c_str(), "rb") || !ReadU32(&file, version))
        return false;
    SMMemoryStream block;
    if (block.LoadFromStream(&file) != SM_OK || (block.IsCompressed() && !block.Decompress()))
        return false;
    block.SetPosition(0);
    SMSOLHandler handler;
    return handler.LoadFromStream(&block, &scene) == SM_OK;
}

bool BuildBuiltInHeadScene(SMScene &scene, double soundSeconds)
{
    const std::string data = SMGetProgramRelativeFileName("Data/", "0.dat").ToString().c_str();
    SMScene builtIn;
    if (!LoadBuiltInScene(data, builtIn))
        return false;
    SMPolygonMesh *humanTemplate = builtIn.FindMesh("Geo_Human");
    SMPolygonMesh *ettSource = builtIn.FindMesh("Ett_Reset");
    SMTexture *ettSourceTexture = builtIn.FindTexture("Ett_Texture");
    SMMorphChannel *headFrames = humanTemplate ? builtIn.FindMorphChannel(humanTemplate) : nullptr;
    SMMorphChannel *ettFrames = ettSource ? builtIn.FindMorphChannel(ettSource) : nullptr;
    if (!headFrames || !ettFrames || !ettSourceTexture)
        return false;
    const std::string folder = std::filesystem::path(data).parent_path().parent_path().string() + "/";
    SMBitmap *photo = new SMBitmap;
    if (photo->LoadFromFile((folder + "example_front.jpg").c_str()) != SM_OK) {
        delete photo;
        return false;
    }

    SMTexture *face = new SMTexture(&scene);
    face->SetName("Sol_UV_Head");
    face->SetBitmap(photo);
    SMMaterial *skin = new SMMaterial(&scene, face);
    skin->SetName("Skin");
    SMPolygonMesh *head = new SMPolygonMesh(&scene, *humanTemplate);
    head->SetMaterial(skin);
    // The photograph seen straight on: 0.34 m over its 600 rows, the
    // template's origin in the middle column and 0.023 m above the middle row;
    // x runs toward the subject's right, the photograph's left.
    const float scale = float(photo->GetHeight()) / 0.34f;
    const float originRow = float(photo->GetHeight()) / 2 - 0.023f * scale;
    const float originColumn = float(photo->GetWidth()) / 2;
    for (int p = 0; p < head->GetPolygonCount(); p++) {
        SMPolygon *polygon = head->GetPolygon(p);
        for (int c = 0; c < polygon->GetCornerCount(); c++) {
            const SMVector3 &v = head->GetVertex(polygon->GetVertexIndex(c));
            polygon->SetUV(c, 0,
                           {(originColumn - v.x * scale) / float(photo->GetWidth()),
                            (originRow - v.y * scale) / float(photo->GetHeight())});
        }
    }
    // The polygons that close the mouth stay hidden, as in the program's head.
    for (int p = BUILTIN_MOUTH_FIRST; p <= BUILTIN_MOUTH_LAST && p < head->GetPolygonCount(); p++)
        head->GetPolygon(p)->SetVisible(false);
    SMMorphChannel *headMorphs = new SMMorphChannel(&scene, *headFrames);
    headMorphs->SetTarget(head);

    SMTexture *ettTexture = new SMTexture(&scene, *ettSourceTexture);
    SMMaterial *ettMaterial = new SMMaterial(&scene, ettTexture);
    ettMaterial->SetName("Ett");
    SMPolygonMesh *ett = new SMPolygonMesh(&scene, *ettSource);
    ett->SetMaterial(ettMaterial);
    SMMorphChannel *ettMorphs = new SMMorphChannel(&scene, *ettFrames);
    ettMorphs->SetTarget(ett);

    SMCamera *camera = new SMCamera(&scene);
    camera->SetName("Front");
    camera->SetPosition(SMVector3(0, 0, 1.2f));
    camera->SetFieldOfView(0.5f);

    SMAudioClip *clip = new SMAudioClip(&scene);
    clip->SetName("Speech");
    clip->SetSound(smheadscene::MakeSpeechSound(soundSeconds));
    SMSpeechScript *script = new SMSpeechScript(&scene);
    script->SetName("Script_Speech");
    script->SetFrameRate(smheadscene::SPEECH_RATE);
    script->SetAudioClip(clip);
    const int frames = int(soundSeconds * smheadscene::SPEECH_RATE);
    SMSpeechTrack *mouth = new SMSpeechTrack(BUILTIN_CHANNEL_OX, frames);
    SMSpeechTrack *yaw = new SMSpeechTrack(BUILTIN_CHANNEL_YAW, frames);
    SMSpeechTrack *pitch = new SMSpeechTrack(BUILTIN_CHANNEL_PITCH, frames);
    for (int f = 0; f < frames; f++) {
        const double t = double(f) / smheadscene::SPEECH_RATE;
        mouth->SetValue(f, smheadscene::MouthOpening(t));
        yaw->SetValue(f, float(0.12 * std::sin(2 * smheadscene::PI * 0.3 * t)));
        pitch->SetValue(f, float(0.25 * std::sin(2 * smheadscene::PI * 0.4 * t)));
    }
    script->AddTrack(mouth);
    script->AddTrack(yaw);
    script->AddTrack(pitch);
    return true;
}

int Fail(const char *what)
{
    std::fprintf(stderr, "smpreviewpagemaker: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
        return Fail("usage: smpreviewpagemaker <output folder>");
    std::error_code error;
    std::filesystem::create_directories(argv[1], error);
    std::string folder = std::string(argv[1]) + "/";

    // The speech travels through a WAVE file, as a recorded one would.
    SMInitialiseLibrary(SMVERSION_LIBRARY);
    SMScene scene;
    if (!BuildBuiltInHeadScene(scene, 7.5))
        return Fail("cannot load the built-in head or the example photograph");
    SMWAVHandler wave;
    std::unique_ptr<SMSound> speech(smheadscene::MakeSpeechSound(7.5));
    if (wave.SaveToFile((folder + "speech.wav").c_str(), speech.get()) != SM_OK)
        return Fail("cannot write the WAVE file");
    SMSound sound;
    if (wave.LoadFromFile((folder + "speech.wav").c_str(), &sound) != SM_OK)
        return Fail("cannot read the WAVE file back");

    SMPlayHTMLGenerator generator(SMPlayHTMLGenerator::GetTemplatePath().c_str());
    std::string page = folder + "preview.htm";
    if (!generator.Generate(page.c_str(), &scene, &sound, SMPLAYHTML_LONGEST_SECONDS))
        return Fail(SMPLAYHTML_FAILED_TEXT);

    std::string text;
    if (!ReadText(page, text))
        return Fail("cannot read the page back");
    // A character inside the data of the array's first line becomes another
    // character of the alphabet.
    for (const char *name : {"Model", "Sound"}) {
        std::string damaged = text;
        size_t at = damaged.find(std::string(name) + " = new Array (\r\n\"");
        if (at == std::string::npos)
            return Fail("the page lacks an array");
        at += 22 + 60;
        damaged[at] = damaged[at] == 'a' ? 'b' : 'a';
        if (!WriteText(folder + (name[0] == 'M' ? "corrupted.htm" : "badsound.htm"), damaged))
            return Fail("cannot write a corrupted page");
    }

    // Model files with their chunk section plain, so that the page's own
    // reader meets their bytes, in blocks whose checksums are right: the
    // head cut short, and a small whole head that the test damages itself.
    SMMemoryStream model;
    if (!SavePlain(scene, model))
        return Fail("cannot write the model file");
    model.SetSize(model.GetSize() * 3 / 5);
    if (!WritePageOf(model, sound, folder + "truncated.htm"))
        return Fail("cannot write the truncated page");
    SMScene small;
    smheadscene::BuildHeadScene(small, 1.0, 6, 8, 16);
    SMMemoryStream smallModel;
    std::unique_ptr<SMSound> smallSound(smheadscene::MakeSpeechSound(1.0));
    if (!SavePlain(small, smallModel) || !WritePageOf(smallModel, *smallSound, folder + "plain.htm"))
        return Fail("cannot write the small plain page");

    std::string empty;
    if (!ReadText(SMPlayHTMLGenerator::GetTemplatePath(), empty))
        return Fail("cannot read the template");
    empty.replace(empty.find(SMPLAYHTML_PLACEHOLDER), std::string(SMPLAYHTML_PLACEHOLDER).size(), "");
    if (!WriteText(folder + "missing.htm", empty))
        return Fail("cannot write the page without data");
    return 0;
}
