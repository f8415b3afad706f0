// Every file reader and writer of the SDK refuses a named pipe without
// waiting for a peer at its other end.

#include "smbitmap.h"
#include "smerror.h"
#include "smfile.h"
#include "smfilehandler.h"
#include "smformathandler.h"
#include "smmain.h"
#include "smscene.h"
#include "smsound.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace {

// Gives each test a new folder with a pipe that nobody else has open. An ordinary blocking open of
// such a pipe for reading or for writing would wait until the other end is opened.
class NamedPipe : public testing::Test
{
  protected:
    void SetUp() override
    {
        SMInitialiseLibrary(SMVERSION_LIBRARY);
        // A fatal failure here keeps the test body from running without a pipe.
        ASSERT_TRUE(SMMakeNamedPipe(FPipe));
    }

    SMTempFolder FFolder;
    // Built from the folder, which must therefore stay declared above it: members are initialised
    // in order of declaration.
    const std::string FPipe = FFolder.File("pipe");
};

} // namespace

TEST_F(NamedPipe, FileStreamsRefuseItForReadingAndWriting)
{
    for (const char *mode : {"rb", "wb", "ab", "r+b"}) {
        SMFile file;
        EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(FPipe, [&] {
            EXPECT_FALSE(file.Open(FPipe.c_str(), mode));
        })) << mode;
        EXPECT_EQ(file.GetHandle(), nullptr) << mode;
    }
    // Refusing must also leave the pipe in place; the writing modes may not replace it with an
    // ordinary file.
    EXPECT_TRUE(std::filesystem::is_fifo(FPipe));
}

TEST_F(NamedPipe, EveryHandlerRefusesItUnread)
{
    SMScene scene;
    SMBitmap bitmap;
    SMSound sound;
    // The object is passed untyped, so each row has to pair a registry with an object of the kind
    // its handlers load into.
    struct Registry
    {
        const char *Kind;
        SMFormatHandler &Handlers;
        void *Object;
    };
    const Registry registries[] = {
        {"scene", SMScene::GetFileHandlers(), &scene},
        {"bitmap", SMBitmap::GetFileHandlers(), &bitmap},
        {"sound", SMSound::GetFileHandlers(), &sound},
    };
    int handlers = 0;
    for (const Registry &registry : registries) {
        // The registry is tried first, then each handler directly: the name "pipe" has no ending,
        // so the registry may turn it away before a handler sees it.
        EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(FPipe, [&] {
            EXPECT_NE(registry.Handlers.LoadFromFile(FPipe.c_str(), registry.Object), SM_OK);
        })) << registry.Kind;
        for (int32_t i = 0; i < registry.Handlers.GetHandlerCount(); ++i) {
            SMFileHandler *handler = registry.Handlers.GetHandler(i);
            const std::string name = std::string(registry.Kind) + " " + handler->GetDescription();
            ++handlers;
            EXPECT_TRUE(SMReturnsWithoutWaitingOnPipe(FPipe, [&] {
                if (handler->GetCapabilities() & SMCAP_LOAD) {
                    EXPECT_NE(handler->LoadFromFile(FPipe.c_str(), registry.Object), SM_OK);
                }
                if (handler->GetCapabilities() & SMCAP_IDENTIFY) {
                    EXPECT_NE(handler->IdentifyFile(FPipe.c_str()), SM_OK);
                }
            })) << name;
        }
    }
    // Without a minimum, empty registries would let the loops pass without testing anything.
    EXPECT_GE(handlers, 8) << "the scene, picture and sound formats";
    EXPECT_TRUE(std::filesystem::is_fifo(FPipe));
}

TEST_F(NamedPipe, LoadHelpersTellTheUsualMessage)
{
    SMRecordingReportSink sink;
    // Known endings take the loaders past the choice of handler, so the failure comes from opening
    // the file.
    const std::string pictures = FFolder.File("picture.jpg");
    const std::string sounds = FFolder.File("speech.wav");
    ASSERT_TRUE(SMMakeNamedPipe(pictures));
    ASSERT_TRUE(SMMakeNamedPipe(sounds));
    EXPECT_TRUE(
        SMReturnsWithoutWaitingOnPipe(pictures, [&] { EXPECT_EQ(SMLoadBitmap(pictures.c_str()), nullptr); }));
    EXPECT_TRUE(
        SMReturnsWithoutWaitingOnPipe(sounds, [&] { EXPECT_EQ(SMLoadSound(sounds.c_str()), nullptr); }));
    ASSERT_EQ(sink.Messages.size(), 2u);
    EXPECT_EQ(sink.Messages[0].Text, "Unable to load " + pictures + "\n(Error opening file)");
    EXPECT_EQ(sink.Messages[1].Text, "Unable to load " + sounds + "\n(Error opening file)");
}
