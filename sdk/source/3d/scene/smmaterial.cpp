/*
 * Stores surface colours and lights as plain values, and manages a texture's image through a small
 * state machine. A texture starts as not loaded; LoadBitmap moves it to loaded or failed, while
 * SetBitmap, SetInMemory and Load can make the image the texture's own. The texture owns its
 * bitmap and deletes it on replacement and destruction. A material merely points at its texture
 * and never deletes it.
 */
#include "smmaterial.h"

#include "smbitmap.h"
#include "smfilehandler.h"

#include <new>

SMMaterial::SMMaterial(SMScene *scene) : SMChunk(scene, SMKIND_MATERIAL) {}

SMMaterial::SMMaterial(SMScene *scene, SMTexture *texture)
    : SMChunk(scene, SMKIND_MATERIAL), FTexture(texture)
{
}

// The copy shares the source's texture pointer; the texture itself is not duplicated.
SMMaterial::SMMaterial(SMScene *scene, const SMMaterial &source)
    : SMChunk(scene, source), FShininess(source.FShininess), FOpacity(source.FOpacity),
      FTexture(source.FTexture)
{
    for (int i = 0; i < 3; i++) {
        FDiffuse[i] = source.FDiffuse[i];
        FAmbient[i] = source.FAmbient[i];
        FSpecular[i] = source.FSpecular[i];
        FEmissive[i] = source.FEmissive[i];
    }
}

void SMMaterial::SetColour(float *colour, float red, float green, float blue)
{
    colour[0] = red;
    colour[1] = green;
    colour[2] = blue;
}

SMTexture::SMTexture(SMScene *scene) : SMChunk(scene, SMKIND_TEXTURE) {}

SMTexture::SMTexture(SMScene *scene, const SMTexture &source)
    : SMChunk(scene, source), FState(source.FState), FFileName(source.FFileName), FJPEG(source.FJPEG),
      FQuality(source.FQuality)
{
    // The bitmap is copied deeply because each texture deletes its own in the destructor.
    if (source.FBitmap) {
        FBitmap = new (std::nothrow) SMBitmap(*source.FBitmap);
        // A copy that cannot hold the image loads its file again on next use.
        if (!FBitmap && FState == SMTEXTURE_LOADED)
            FState = SMTEXTURE_NOTLOADED;
    }
}

SMTexture::~SMTexture()
{
    DeleteBitmap();
}

void SMTexture::DeleteBitmap()
{
    delete FBitmap;
    FBitmap = nullptr;
}

void SMTexture::SetFileName(const SMString &name)
{
    if (name == FFileName)
        return;
    FFileName = name;
    // Only an image that came from the old file is dropped; an in-memory one does not depend on
    // the name.
    if (FState == SMTEXTURE_LOADED) {
        DeleteBitmap();
        FState = SMTEXTURE_NOTLOADED;
    }
}

bool SMTexture::LoadBitmap()
{
    switch (FState) {
    case SMTEXTURE_INMEMORY:
    case SMTEXTURE_LOADED:
        return true;
    case SMTEXTURE_FAILED:
        return false;
    default:
        break;
    }
    DeleteBitmap();
    FBitmap = new (std::nothrow) SMBitmap();
    if (FBitmap && FBitmap->LoadFromFile(FFileName.c_str()) == SM_OK) {
        FState = SMTEXTURE_LOADED;
        return true;
    }
    DeleteBitmap();
    // Remembering the failure keeps each later GetBitmap from trying the file again; Load is the
    // way to retry.
    FState = SMTEXTURE_FAILED;
    return false;
}

SMBitmap *SMTexture::GetBitmap()
{
    LoadBitmap();
    return FBitmap;
}

bool SMTexture::SetBitmap(SMBitmap *bitmap)
{
    if (!bitmap)
        return false;
    // Handing back the bitmap already held must not delete it before it is stored again.
    if (bitmap != FBitmap)
        DeleteBitmap();
    FBitmap = bitmap;
    FState = SMTEXTURE_INMEMORY;
    return true;
}

void SMTexture::SetInMemory(bool inMemory)
{
    // Leaving early when nothing changes protects a held image, since the code below discards the
    // bitmap in both directions.
    if (inMemory == (FState == SMTEXTURE_INMEMORY))
        return;
    DeleteBitmap();
    if (inMemory) {
        FBitmap = new (std::nothrow) SMBitmap();
        FState = SMTEXTURE_INMEMORY;
    } else {
        FState = SMTEXTURE_NOTLOADED;
    }
}

bool SMTexture::Load()
{
    if (FState == SMTEXTURE_INMEMORY)
        return true;
    if (FState == SMTEXTURE_FAILED)
        FState = SMTEXTURE_NOTLOADED;
    if (!LoadBitmap())
        return false;
    // From here on the image no longer follows the file, so SetFileName will keep it.
    FState = SMTEXTURE_INMEMORY;
    return true;
}

SMLight::SMLight(SMScene *scene) : SMChunk(scene, SMKIND_LIGHT) {}

void SMLight::SetPosition(float x, float y, float z)
{
    FPosition[0] = x;
    FPosition[1] = y;
    FPosition[2] = z;
}

void SMLight::SetDirection(float x, float y, float z)
{
    FDirection[0] = x;
    FDirection[1] = y;
    FDirection[2] = z;
}

void SMLight::SetDiffuse(float red, float green, float blue)
{
    FDiffuse[0] = red;
    FDiffuse[1] = green;
    FDiffuse[2] = blue;
}
