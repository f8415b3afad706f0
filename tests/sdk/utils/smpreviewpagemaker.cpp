// Writes the pages the browser test opens: a preview of the head-like scene
// with 7.5 seconds of speech cut to 7, the same page with one character of
// the model array changed, one with a character of the sound array
// changed, a page whose intact array holds a model file cut
// short, a small page whose model the test damages in many ways, and the
// template with no arrays at all.

#include "smheadscene.h"
#include "smmemorystream.h"
#include "smplayhtmlgenerator.h"
#include "smsolhandler.h"
#include "smwavhandler.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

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
    SMScene scene;
    smheadscene::BuildHeadScene(scene, 7.5);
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
