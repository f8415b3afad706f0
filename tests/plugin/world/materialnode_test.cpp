/*
 * Tests what a material node stores and what it derives from that. Its fields are written to a
 * payload and read back, with limits applied on reading; the render state word, the colour ramps,
 * the highlight image and the bump map are worked out from fields and textures. Derived values are
 * checked after Update(), a world tick or SetupBlending(), whereas a texture is picked up by name
 * as soon as it joins the material's world.
 */
#include "materialnode.h"
#include "texturenodes.h"
#include "worldtesting.h"

#include <gtest/gtest.h>

TEST(MaterialNode, PayloadRoundTripAndReadLimits)
{
    CMaterialNode material;
    material.SetShadingType(5);
    material.SetFlags(9);
    material.SetColorA(0.5f, 1, 0, 0);
    material.SetColorB(1, 0, 1, 0);
    material.SetColorC(0.25f, 0, 0, 1);
    material.SetFactorA(20);
    material.SetFactorB(0.5f);
    material.SetFactorD(3);
    material.SetName("skin");
    material.SetTextureName("face");
    material.SetSecondTextureName("bump");
    const std::vector<uint8_t> bytes = PayloadOf(material);
    // Three words, twelve floats of colours and nine more floats make 96 bytes. Each four-letter
    // name takes 4 + 4 bytes, and the third texture name, left empty, takes 4: 96 + 24 + 4 = 124.
    ASSERT_EQ(bytes.size(), 3 * 4 + 12 * 4 + 9 * 4 + (4 + 4) + (4 + 4) + (4 + 4) + 4u);

    CMaterialNode copy;
    ASSERT_TRUE(ReadPayload(copy, bytes));
    EXPECT_EQ(copy.GetShadingType(), 5u);
    EXPECT_EQ(copy.GetFlags(), 9u);
    EXPECT_FLOAT_EQ(copy.GetColorC()[0], 0.25f);
    EXPECT_FLOAT_EQ(copy.GetFactorD(), 3.0f);
    EXPECT_EQ(copy.GetName(), "skin");
    EXPECT_EQ(copy.GetTextureName(), "face");
    EXPECT_EQ(copy.GetSecondTextureName(), "bump");
    EXPECT_EQ(copy.GetThirdTextureName(), "");
    // Reading fills in the fields only; the derived state waits for an update.
    EXPECT_FALSE(copy.IsPrepared());

    // Shading type 0 reads as 2 and an exponent of 250 as 100.
    std::vector<uint8_t> limits = bytes;
    // The shading type is the first word of the payload.
    std::fill(limits.begin(), limits.begin() + 4, 0);
    const float exponent = 250.0f;
    // Offset 60 lies behind the three words (12 bytes) and the colours (48 bytes), where factor A
    // is stored.
    std::memcpy(&limits[12 + 48], &exponent, 4);
    CMaterialNode clamped;
    ASSERT_TRUE(ReadPayload(clamped, limits));
    EXPECT_EQ(clamped.GetShadingType(), 2u);
    EXPECT_FLOAT_EQ(clamped.GetFactorA(), 100.0f);

    // Forty bytes end within the colours, after 12 + 7 * 4, so the read must report failure.
    std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + 40);
    CMaterialNode broken;
    EXPECT_FALSE(ReadPayload(broken, truncated));
}

TEST(MaterialNode, RenderStateWord)
{
    struct Case
    {
        uint32_t Shading;
        float FactorB;
        uint32_t Expected;
    };
    // Bits from 4 upwards and from 16 upwards each hold a small number chosen by the shading type:
    // type 9 gives 0x50 + 0x60000 = 0x60050. The last two rows lie on either side of the limit
    // above which factor B sets bit 0x80.
    const Case cases[] = {
        {9, 0, (5u << 4) | (6u << 16)},
        {3, 0, (4u << 4) | (2u << 16)},
        {2, 0, (2u << 4)},
        {4, 0.002f, (4u << 4) | (2u << 16)},
        {4, 0.004f, (4u << 4) | 0x80u | (2u << 16)},
    };
    for (const Case &c : cases) {
        CMaterialNode material;
        material.SetShadingType(c.Shading);
        material.SetFactorB(c.FactorB);
        material.Update();
        EXPECT_TRUE(material.IsPrepared());
        EXPECT_EQ(material.GetRenderState(), c.Expected) << c.Shading << " " << c.FactorB;
    }
}

TEST(MaterialNode, TexturesAreMatchedByExactName)
{
    CWorldContainer world;
    auto *material = new CMaterialNode;
    material->SetTextureName("Face");
    material->SetThirdTextureName("Sky");
    world.AddMaterial(material);
    const std::vector<uint8_t> pixels = TestPixels(2, 2, false);
    // This name differs from the wanted one in the case of a single letter, which must be enough
    // for no match.
    world.AddTexture(new CRgbImageNode("face", 2, 2, pixels.data()));
    EXPECT_EQ(material->GetTexture(), nullptr);
    auto *face = new CRgbImageNode("Face", 2, 2, pixels.data());
    world.AddTexture(face);
    EXPECT_EQ(material->GetTexture(), face);
    auto *sky = new CRgbImageNode("Sky", 2, 2, pixels.data());
    world.AddTexture(sky);
    EXPECT_EQ(material->GetReflectionTexture(), sky);
    // The tick brings the material up to date. Two textures were found, so two bits are set in the
    // layer mask, and the lowest two bits of the render state agree with it.
    world.Tick();
    EXPECT_EQ(material->GetLayerMask(), 3u);
    EXPECT_EQ(material->GetRenderState() & 3u, 3u);
    // A texture without pixels is not taken.
    material->SetSecondTextureName("Empty");
    auto *empty = new CRgbImageNode;
    empty->SetName("Empty");
    world.AddTexture(empty);
    EXPECT_EQ(material->GetBumpTexture(), nullptr);
}

TEST(MaterialNode, RampsAndHighlight)
{
    CMaterialNode dull;
    dull.SetColorB(1, 1, 0.5f, 0);
    // Before its first update a material's ramps are black, none missing.
    for (const uint32_t *ramp :
         {dull.GetLitRamp(), dull.GetSpecularRamp(), dull.GetDiffuseRamp(), dull.GetReflectionRamp()})
        ASSERT_EQ(ramp[255], 0u);
    dull.Update();
    // The highlight is an image of 32 by 32 pixels with four bytes each. With colour C left unset
    // it must be black throughout.
    const uint8_t *highlight = dull.GetHighlight()->GetPixels();
    for (int i = 0; i < 32 * 32 * 4; ++i)
        ASSERT_EQ(highlight[i], 0) << i;
    // Full diffuse light at the top of the ramp: sin of 255 steps of π/512.
    EXPECT_EQ(dull.GetDiffuseRamp()[255] >> 16, 254u);
    EXPECT_EQ(dull.GetDiffuseRamp()[0], 0u);
    // The components are packed from the top byte down: 1, 1, 0.5 and 0 become FF, FF, 80 and 00.
    EXPECT_EQ(dull.GetPackedDiffuse(), 0xFFFF8000u);

    CMaterialNode shiny;
    shiny.SetColorC(1, 1, 1, 1);
    shiny.SetFactorA(10);
    shiny.Update();
    EXPECT_GT(shiny.GetHighlightSize(), 0.0f);
    // Row 15, column 15 is one of the four pixels around the middle of the 32 by 32 image: (15 *
    // 32 + 15) * 4 = byte 1980.
    const uint8_t *centre = shiny.GetHighlight()->GetPixels() + (15 * 32 + 15) * 4;
    EXPECT_EQ(centre[0], 255);
    EXPECT_EQ(centre[3], 255);
    // The top step stays just below full: sin(255π/512) * 255 is about 254.995, which is cut to
    // 254, or FE, in each component.
    EXPECT_EQ(shiny.GetSpecularRamp()[255], 0xFEFEFEu);
}

TEST(MaterialNode, BumpMapFromTheBumpTexture)
{
    CWorldContainer world;
    auto *material = new CMaterialNode;
    material->SetTextureName("t");
    material->SetSecondTextureName("b");
    material->SetFactorF(1.0f);
    world.AddMaterial(material);
    std::vector<uint8_t> flat(4 * 4 * 4, 100);
    // Only the bump texture is added. The material also names "t", which is not in the world, so
    // the bump map must not depend on it.
    world.AddTexture(new CRgbImageNode("b", 4, 4, flat.data()));
    material->SetupBlending();
    ASSERT_NE(material->GetBumpMap(), nullptr);
    EXPECT_EQ(material->GetBumpMap()->GetName(), "Dot3");
    // The normal's components are stored as bytes around 128, so 128, 128, 255 means no tilt in x
    // or y and full length in z.
    const uint8_t *p = material->GetBumpMap()->GetPixels();
    // A flat bump texture gives the straight-up normal.
    EXPECT_EQ(p[0], 128);
    EXPECT_EQ(p[1], 128);
    EXPECT_EQ(p[2], 255);
}
