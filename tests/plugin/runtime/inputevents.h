#pragma once
// Pointer events as a window hands them to the world's input.
#include "worldinput.h"

#include <cstdint>

inline CWorldInputEvent Pointer(CWorldInputEvent::Kind kind, int32_t x, int32_t y, uint32_t button = 0,
                                uint32_t held = 0)
{
    CWorldInputEvent event;
    event.Type = kind;
    event.X = x;
    event.Y = y;
    event.Button = button;
    event.Held = held;
    return event;
}
