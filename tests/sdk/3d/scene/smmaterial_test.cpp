/*
 * Checks materials, textures and lights, above all when a texture reads its file. A texture starts
 * as not loaded, tries its file when GetBitmap is called, and then stays loaded or failed until a
 * rename, Load or SetInMemory changes that. Once an image is in memory, the file name no longer
 * decides what GetBitmap returns. Copies of a material share its texture, while copies of a
 * texture get a bitmap of their own.
 */
#include "smbitmap.h"
#include "smjpghandler.h"
#include "smmaterial.h"
#include "smscene.h"

#include "smtestsupport.h"

#include <gtest/gtest.h>

#include <string>

TEST(Material, DefaultsAndOpacity)
{
    SMScene scene;
    SMMaterial material(&scene);
    EXPECT_EQ(material.GetDiffuse()[0], 1.0f);
    EXPECT_EQ(material.GetDiffuse()[2], 1.0f);
    EXPECT_EQ(material.GetAmbient()[1], 0.0f);
    EXPECT_EQ(material.GetSpecular()[0], 0.0f);
    EXPECT_EQ(material.GetEmissive()[2], 0.0f);
    EXPECT_EQ(material.GetShininess(), 0.0f);
    EXPECT_EQ(material.GetOpacity(), 1.0f);
    EXPECT_EQ(material.GetTransparency(), 0.0f);
    EXPECT_EQ(material.GetTexture(), nullptr);

    // Transparency is stored as its complement in opacity: 1 - 0.25 = 0.75.
    material.SetTransparency(0.25f);
    EXPECT_EQ(material.GetOpacity(), 0.75f);
    // A shininess of 0.5 reads back as an exponent of 64, so the two are on different scales.
    material.SetShininess(0.5f);
    EXPECT_EQ(material.GetShininessExponent(), 64.0f);

    auto *texture = new SMTexture(&scene);
    SMMaterial textured(&scene, texture);
    EXPECT_EQ(textured.GetTexture(), texture);
    material.SetDiffuse(0.1f, 0.2f, 0.3f);
    material.SetSpecular(1, 1, 0);
    material.SetTexture(texture);
    material.SetName("Skin");
    // The copy is made for no scene. It keeps the name and values and points to the same texture
    // object, but does not take over the source's scene.
    SMMaterial copy(nullptr, material);
    EXPECT_EQ(copy.GetDiffuse()[1], 0.2f);
    EXPECT_EQ(copy.GetSpecular()[2], 0.0f);
    EXPECT_EQ(copy.GetOpacity(), 0.75f);
    EXPECT_EQ(copy.GetShininess(), 0.5f);
    EXPECT_EQ(copy.GetTexture(), texture);
    EXPECT_TRUE(copy.GetName() == "Skin");
    EXPECT_EQ(copy.GetScene(), nullptr);
}

TEST(Texture, AFileThatCannotLoadFailsOnceUntilLoadRetries)
{
    for (const char *name : {"", "/nonexistent/folder/photo.jpg"}) {
        SCOPED_TRACE(name);
        SMTexture texture(nullptr);
        texture.SetFileName(name);
        EXPECT_EQ(texture.GetState(), SMTEXTURE_NOTLOADED);
        // Asking for the bitmap is what starts the load attempt, so the not-loaded state has to be
        // checked before this call.
        EXPECT_EQ(texture.GetBitmap(), nullptr);
        EXPECT_EQ(texture.GetState(), SMTEXTURE_FAILED);
        EXPECT_FALSE(texture.LoadBitmap());
        EXPECT_EQ(texture.GetState(), SMTEXTURE_FAILED);

        // A new name does not retry; Load does (and fails again here).
        texture.SetFileName("/nonexistent/other.bmp");
        EXPECT_EQ(texture.GetState(), SMTEXTURE_FAILED);
        EXPECT_FALSE(texture.Load());
        EXPECT_EQ(texture.GetState(), SMTEXTURE_FAILED);
    }
}

TEST(Texture, InMemoryImages)
{
    SMTexture texture(nullptr);
    EXPECT_FALSE(texture.SetBitmap(nullptr));
    auto *bitmap = new SMBitmap(4, 3, 24);
    ASSERT_TRUE(texture.SetBitmap(bitmap));
    EXPECT_TRUE(texture.IsInMemory());
    // A null bitmap is refused and the current one stays in place, as the next check shows.
    EXPECT_FALSE(texture.SetBitmap(nullptr));
    EXPECT_EQ(texture.GetBitmap(), bitmap);
    // Renaming does not displace an image held in memory; GetBitmap still returns the very same
    // pointer.
    texture.SetFileName("elsewhere.jpg");
    EXPECT_EQ(texture.GetBitmap(), bitmap);
    EXPECT_TRUE(texture.Load());
    EXPECT_TRUE(texture.LoadBitmap());

    texture.SetJPEG(1);
    texture.SetQuality(80);
    // The bitmap is duplicated, so the pointers differ while size, JPEG setting, quality and file
    // name agree.
    SMTexture copy(nullptr, texture);
    EXPECT_TRUE(copy.IsInMemory());
    ASSERT_NE(copy.GetBitmap(), nullptr);
    EXPECT_NE(copy.GetBitmap(), bitmap);
    EXPECT_EQ(copy.GetBitmap()->GetWidth(), 4);
    EXPECT_EQ(copy.GetJPEG(), 1);
    EXPECT_EQ(copy.GetQuality(), 80);
    EXPECT_TRUE(copy.GetFileName() == "elsewhere.jpg");

    // Out of memory: back to the file, which is loaded on next use.
    texture.SetInMemory(false);
    EXPECT_EQ(texture.GetState(), SMTEXTURE_NOTLOADED);
    // A second call on a texture already out of memory must change nothing.
    texture.SetInMemory(false);
    EXPECT_EQ(texture.GetState(), SMTEXTURE_NOTLOADED);
    // Into memory: an empty bitmap for a reader to fill.
    texture.SetInMemory(true);
    EXPECT_TRUE(texture.IsInMemory());
    ASSERT_NE(texture.GetBitmap(), nullptr);
    EXPECT_EQ(texture.GetBitmap()->GetWidth(), 0);

    SMTexture fresh(nullptr);
    EXPECT_EQ(fresh.GetQuality(), 100);
    EXPECT_EQ(fresh.GetJPEG(), 0);
    EXPECT_EQ(fresh.GetState(), SMTEXTURE_NOTLOADED);
}

TEST(Light, ListedAsKindFive)
{
    SMScene scene;
    // Constructing the light with the scene is enough to list it; no separate call adds it.
    auto *light = new SMLight(&scene);
    EXPECT_EQ(scene.GetLightCount(), 1);
    EXPECT_EQ(scene.GetLight(0), light);
    EXPECT_TRUE(light->IsEnabled());
    light->SetEnabled(false);
    light->SetDiffuse(0.5f, 0.25f, 1);
    EXPECT_FALSE(light->IsEnabled());
    EXPECT_EQ(light->GetDiffuse()[1], 0.25f);
}

TEST(Texture, AFileLoadsOnFirstUseAndAgainAfterRenaming)
{
    // Registered before the first bitmap request, because the JPEG file is read inside GetBitmap.
    SMBitmap::RegisterFileHandler(new SMJPGHandler);
    const std::string photo = SMFixturePath("graphics/baseline.jpg");
    SMTexture texture(nullptr);
    texture.SetFileName(photo.c_str());
    EXPECT_EQ(texture.GetState(), SMTEXTURE_NOTLOADED);
    SMBitmap *bitmap = texture.GetBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetWidth(), 48);
    EXPECT_EQ(texture.GetState(), SMTEXTURE_LOADED);
    EXPECT_FALSE(texture.IsInMemory());

    // A new name is loaded on next use; a missing file then fails.
    texture.SetFileName("/nonexistent/photo.jpg");
    EXPECT_EQ(texture.GetState(), SMTEXTURE_NOTLOADED);
    EXPECT_EQ(texture.GetBitmap(), nullptr);
    EXPECT_EQ(texture.GetState(), SMTEXTURE_FAILED);

    // Load makes the image the texture's own, trying a failed file again.
    texture.SetFileName(photo.c_str());
    EXPECT_EQ(texture.GetState(), SMTEXTURE_FAILED);
    EXPECT_TRUE(texture.Load());
    EXPECT_TRUE(texture.IsInMemory());
    EXPECT_EQ(texture.GetBitmap()->GetHeight(), 16);
}
