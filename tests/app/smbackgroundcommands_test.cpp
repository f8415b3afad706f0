/*
 * Checks the commands that set, replace and toggle a scene's background image and that switch the
 * texture display with undo. The fixture installs a synthetic geometry, builds a generator from
 * its first body and two blank photographs, and makes a stub window holding it the active one. The
 * tests then call the commands and read the scene or the generator directly.
 */
#include "smbackgroundcommands.h"

#include "smbitmap.h"
#include "smbody.h"
#include "smbodygenerator.h"
#include "smenginestate.h"
#include "smgeometry.h"
#include "smmaterial.h"
#include "smplacement.h"
#include "smscene.h"
#include "smshell.h"
#include "smsynthetichead.h"
#include "smtestsupport.h"
#include "smundo.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The least a document window needs here: it owns the generator and reports itself ready, and its
// repaint requests do nothing.
class BackgroundWindow : public SMDocumentWindow
{
  public:
    SMBodyGenerator *GetBodyGenerator() override { return Generator.get(); }
    void RepaintPhotoViews() override {}
    void InvalidatePreview() override {}
    bool IsReady() const override { return true; }
    std::unique_ptr<SMBodyGenerator> Generator;
};

class BackgroundCommands : public ::testing::Test
{
  protected:
    SMSavedEngineState EngineState;
    void SetUp() override
    {
        // Must succeed before GetBody(0) is asked for, since the body is copied from this
        // geometry.
        ASSERT_TRUE(SMInstallSyntheticGeometry(Folder.Path().string() + "/"));
        Window.Generator.reset(SMBodyGenerator::Create(new SMBody(*SMGetGeometry().GetBody(0)), nullptr,
                                                       new SMBitmap(64, 64, 32), new SMBitmap(64, 64, 32)));
        ASSERT_TRUE(Window.Generator);
        SMSetActiveDocumentWindow(&Window);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the window is deregistered before its generator goes, and the
        // geometry is cleared last.
        SMSetActiveDocumentWindow(nullptr);
        Window.Generator.reset();
        SMGetGeometry().Clear();
    }

    SMTempFolder Folder;
    BackgroundWindow Window;
};

TEST_F(BackgroundCommands, FirstImageMakesTheBackgroundLaterOnesReplaceItsImage)
{
    SMScene *scene = Window.Generator->GetScene();
    // Without a background there is nothing to toggle, and the command returns false.
    EXPECT_FALSE(SMToggleBackground(Window.Generator.get()));
    // The generator's scene may already have materials and textures, so the checks below count
    // from here.
    int materials = scene->GetMaterialCount(), textures = scene->GetTextureCount();
    auto *first = new SMBitmap(8, 8, 32);
    SMSetBackgroundImage(Window.Generator.get(), first);
    ASSERT_EQ(scene->GetBackgroundCount(), 1);
    SMBackground *background = scene->GetBackground(0);
    EXPECT_TRUE(background->GetVisible());
    SMMaterial *material = background->GetMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetTexture()->GetBitmap(), first);
    EXPECT_EQ(scene->GetMaterialCount(), materials + 1);
    EXPECT_EQ(scene->GetTextureCount(), textures + 1);

    // The result says that there was a background to toggle, not that it is visible: it is true
    // here although the background is now hidden.
    EXPECT_TRUE(SMToggleBackground(Window.Generator.get()));
    EXPECT_FALSE(background->GetVisible());
    auto *second = new SMBitmap(4, 4, 32);
    // Replacing keeps the background and its material and swaps just the bitmap, so the material
    // count does not grow. It also shows the hidden background again.
    SMSetBackgroundImage(Window.Generator.get(), second);
    EXPECT_EQ(scene->GetBackgroundCount(), 1);
    EXPECT_EQ(background->GetMaterial(), material);
    EXPECT_EQ(material->GetTexture()->GetBitmap(), second);
    EXPECT_EQ(scene->GetMaterialCount(), materials + 1);
    EXPECT_TRUE(background->GetVisible());
}

TEST_F(BackgroundCommands, TextureDisplaySwitchIsUndoable)
{
    SMBodyGenerator *generator = Window.Generator.get();
    // Starts from the opposite value, so that the switch is a real change and Undo has something
    // to return to.
    generator->SetCompositeTexture(false);
    ASSERT_TRUE(SMSetTextureDisplay(&Window, true));
    EXPECT_TRUE(generator->GetCompositeTexture());
    EXPECT_STREQ(generator->GetUndoHistory()->GetUndoDescription().c_str(), "Display Composite Texture");
    generator->GetUndoHistory()->Undo();
    EXPECT_FALSE(generator->GetCompositeTexture());
    generator->GetUndoHistory()->Redo();
    EXPECT_TRUE(generator->GetCompositeTexture());
    EXPECT_FALSE(SMSetTextureDisplay(nullptr, false));
}

} // namespace
