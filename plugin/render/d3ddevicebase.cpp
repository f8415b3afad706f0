/*
 * Copies the GUID and description of the first hardware RGB device into the caller's
 * D3DChosenDevice, which stays untouched when none qualifies.
 */
#include "d3ddevicebase.h"

int32_t EnumDevicesCallback(SMGuid *guid, char *, char *, SMD3DDeviceDesc *hardware, SMD3DDeviceDesc *,
                            void *context)
{
    if (!guid || !hardware || !context || hardware->ColorModel != SMD3DCOLOR_RGB)
        return SMDDENUMRET_OK;
    auto *chosen = static_cast<D3DChosenDevice *>(context);
    chosen->guid = *guid;
    chosen->desc = *hardware;
    return SMDDENUMRET_CANCEL;
}
