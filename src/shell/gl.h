#pragma once
// OpenGL entry points: the loader that Dear ImGui's OpenGL 3 backend uses on other systems is
// not needed where the system GL exports 3.2 core functions directly.
#if defined(__APPLE__)
#define GL_SILENCE_DEPRECATION
#include <OpenGL/gl3.h>
#else
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#endif
