#pragma once
// The GL entry points whose use the renderers batch or skip, reached through
// one table so that a recording layer can count them in tests. Everything
// else is called directly.

#include <GL/gl.h>

struct SMGLApi
{
    void (*Begin)(GLenum mode);
    void (*End)();
    void (*Enable)(GLenum capability);
    void (*Disable)(GLenum capability);
    void (*BlendFunc)(GLenum source, GLenum destination);
    void (*AlphaFunc)(GLenum function, GLclampf reference);
    void (*DepthFunc)(GLenum function);
    void (*DepthMask)(GLboolean flag);
    void (*LoadMatrixf)(const GLfloat *matrix);
    void (*Fogf)(GLenum name, GLfloat value);
    void (*Fogi)(GLenum name, GLint value);
    void (*Fogfv)(GLenum name, const GLfloat *values);
    void (*LightModelfv)(GLenum name, const GLfloat *values);
    void (*BindTexture)(GLenum target, GLuint texture);
    void (*TexImage2D)(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height,
                       GLint border, GLenum format, GLenum type, const void *pixels);
    void (*DrawArrays)(GLenum mode, GLint first, GLsizei count);
    void (*DrawElements)(GLenum mode, GLsizei count, GLenum type, const void *indices);
};

// The table in use; tests may replace entries and must put them back.
SMGLApi &SMGL();
// The table of the real library.
const SMGLApi &SMGLLibrary();
