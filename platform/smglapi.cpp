/*
 * Keeps a constant table of the library's GL functions and a changeable copy of it, made on first
 * use.
 */
#include "smglapi.h"

const SMGLApi &SMGLLibrary()
{
    // The entries are matched by position, so their order must follow SMGLApi's fields.
    static const SMGLApi library = {glBegin,      glEnd,         glEnable,       glDisable,     glBlendFunc,
                                    glAlphaFunc,  glDepthFunc,   glDepthMask,    glLoadMatrixf, glFogf,
                                    glFogi,       glFogfv,       glLightModelfv, glBindTexture, glTexImage2D,
                                    glDrawArrays, glDrawElements};
    return library;
}

SMGLApi &SMGL()
{
    static SMGLApi current = SMGLLibrary();
    return current;
}
