#pragma once
// A recording Direct3D device for the tests of the Direct3D device's parts:
// a DirectDraw object of the layer that only records, a small 3-D surface
// and a device on it.

#include "d3ddevicebase.h"
#include "smplugindirectdraw.h"

#include <gtest/gtest.h>

struct CRecordedD3D
{
    SMDDRecorder recorder;
    SMDirectDraw *directDraw = nullptr;
    SMDirect3D *direct3D = nullptr;
    SMDDSurface *target = nullptr;
    SMD3DDevice3 *device = nullptr;

    CRecordedD3D()
    {
        directDraw = SMDirectDrawCreate(&recorder, true);
        directDraw->QueryDirect3D(&direct3D);
        SMDDSurfaceDesc desc;
        desc.Flags = SMDDSD_CAPS | SMDDSD_WIDTH | SMDDSD_HEIGHT;
        desc.Caps = SMDDSCAPS_3DDEVICE;
        desc.Width = desc.Height = 16;
        directDraw->CreateSurface(&desc, &target);
        D3DChosenDevice chosen;
        direct3D->EnumDevices(EnumDevicesCallback, &chosen);
        direct3D->CreateDevice(chosen.guid, target, &device);
        device->BeginScene();
        recorder.Clear();
    }
    ~CRecordedD3D()
    {
        for (SMDDUnknown *o : std::initializer_list<SMDDUnknown *>{device, target, direct3D, directDraw})
            if (o)
                o->Release();
    }
    // A texture of the layer (released with the test's objects).
    SMD3DTexture2 *Texture()
    {
        SMDDSurfaceDesc desc;
        desc.Flags = SMDDSD_CAPS | SMDDSD_WIDTH | SMDDSD_HEIGHT;
        desc.Caps = SMDDSCAPS_TEXTURE;
        desc.Width = desc.Height = 4;
        SMDDSurface *surface = nullptr;
        directDraw->CreateSurface(&desc, &surface);
        SMD3DTexture2 *texture = nullptr;
        surface->QueryTexture(&texture);
        surface->Release();
        textures.push_back(texture);
        return texture;
    }
    std::vector<SMD3DTexture2 *> textures;
    struct Releaser
    {
        std::vector<SMD3DTexture2 *> &list;
        ~Releaser()
        {
            for (SMD3DTexture2 *t : list)
                t->Release();
        }
    } releaser{textures};
};
