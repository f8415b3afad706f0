#pragma once
// Direct3D comparison functions and blend factors, as both of our
// Direct3D-style layers take them, turned into GL enums; values past the
// last are read as the last.

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>

inline GLenum SMCompare(uint32_t value)
{
    static constexpr GLenum table[] = {GL_NEVER,   GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                       GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return table[std::min<uint32_t>(value, 8)];
}

inline GLenum SMBlend(uint32_t value)
{
    static constexpr GLenum table[] = {GL_ONE,
                                       GL_ZERO,
                                       GL_ONE,
                                       GL_SRC_COLOR,
                                       GL_ONE_MINUS_SRC_COLOR,
                                       GL_SRC_ALPHA,
                                       GL_ONE_MINUS_SRC_ALPHA,
                                       GL_DST_ALPHA,
                                       GL_ONE_MINUS_DST_ALPHA,
                                       GL_DST_COLOR,
                                       GL_ONE_MINUS_DST_COLOR};
    return table[std::min<uint32_t>(value, 10)];
}
