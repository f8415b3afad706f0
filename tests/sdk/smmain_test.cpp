/*
 * Checks what library start-up leaves in the picture, scene and sound registries, and that a wrong
 * version number ends the program. The registries are compared through their handler descriptions,
 * filter texts and lookups by file name.
 */
#include "smmain.h"

#include "smbitmap.h"
#include "smfilehandler.h"
#include "smformathandler.h"
#include "smscene.h"
#include "smsound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps the order of the registry, so comparing the result also reveals duplicates and handlers
// out of place.
std::vector<std::string> Descriptions(SMFormatHandler &registry)
{
    std::vector<std::string> descriptions;
    for (int i = 0; i < registry.GetHandlerCount(); i++)
        descriptions.push_back(registry.GetHandler(i)->GetDescription());
    return descriptions;
}

} // namespace

TEST(LibraryStartUp, RegistersTheBuiltInHandlersOnce)
{
    // The second round expects the same lists, so a repeated start-up has to succeed without
    // registering anything twice.
    for (int call = 0; call < 2; call++) {
        EXPECT_TRUE(SMInitialiseLibrary(SMVERSION_LIBRARY));
        EXPECT_EQ(
            Descriptions(SMBitmap::GetFileHandlers()),
            (std::vector<std::string>{"Adobe PhotoShop", "JPEG - JFIF Compliant", "Tagged Image File Format",
                                      "Truevision Targa", "Windows or OS/2 Bitmap", "Windows or OS/2 DIB"}));
        EXPECT_EQ(Descriptions(SMScene::GetFileHandlers()),
                  (std::vector<std::string>{"3DStudio", "Caligari Object/Scene", "Solmarinth SOL Files"}));
        EXPECT_EQ(SMSound::GetFileHandlers().GetHandlerCount(), 1);
    }
    EXPECT_NE(SMScene::GetFileHandlers().FindHandler("head.sol", 0), nullptr);
    EXPECT_NE(SMScene::GetFileHandlers().FindHandler("head.cob", 0), nullptr);
    EXPECT_NE(SMSound::GetFileHandlers().FindHandler("voice.wav", 0), nullptr);
    // The open-file filters list every handler that can load, in description order.
    EXPECT_EQ(SMBitmap::GetFileHandlers().GetAllPatterns(),
              "*.psd;*.8bps;*.jpg;*.jif;*.jpeg;*.tif;*.tiff;*.tga;*.bmp;*.dib");
    EXPECT_EQ(SMScene::GetFileHandlers().GetFilter(),
              "Supported Formats|*.3ds;*.cob;*.scn;*.sol|3DStudio (*.3ds)|*.3ds|Caligari Object/Scene "
              "(*.cob;*.scn)|*.cob;*.scn|Solmarinth SOL Files (*.sol)|*.sol|All Files (*.*)|*.*");
    // The upper-case ending finds the handler listed with *.tiff, so matching ignores case.
    EXPECT_EQ(SMString(SMBitmap::GetFileHandlers().FindHandler("photo.TIFF", SMCAP_LOAD)->GetDescription()),
              "Tagged Image File Format");
}

TEST(LibraryStartUpDeathTest, OtherVersionStopsTheProgram)
{
    // The call runs in a child process, so its abort does not end the test run; the pattern is
    // looked for in what the child prints to stderr.
    EXPECT_DEATH(SMInitialiseLibrary(SMVERSION_LIBRARY + 1), "version == SMVERSION_LIBRARY");
}
