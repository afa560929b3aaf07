// Shader helpers: compile GLSL ES text (with optional #define lines in front), load shader
// binaries, load either from files through the read path, and link two shaders into a program
// with attribute locations bound by index.
//
// Use (with a current GL context):
//     GLuint vs = 0, fs = 0, prog = 0;
//     CQORTString error;
//     const char* defines[] = {"USE_FOG", "SKINNED"};
//     if (QORTCompileShaderSource(vsText, GL_VERTEX_SHADER, &vs, &error, defines, 2)) fail(error);
//     ...
//     const char* attribs[] = {"waPosition", "waNormal"};   // location 0, 1
//     if (QORTLinkProgram(&prog, vs, fs, attribs, 2, &error)) fail(error);  // prog is now current
//
// Every function returns 0 on success and 1 on failure with a reason in the error string
// ("Failed to compile shader: <driver log>\n", "Failed to link: <driver log>\n",
// "Failed to load binary shader\n", "Failed to open shader <name>\n"). Nothing is logged.
// A failed compile or binary load deletes the shader (the out name then names a deleted
// shader and must not be used); a failed link deletes nothing.
//
// What it does not do: no caching, no #version handling (defines go before everything), no
// detaching or deleting of shaders after a successful link, no uniform or sampler setup.
#ifndef GLTOOLS_QORTSHADER_H
#define GLTOOLS_QORTSHADER_H

#include <GLES2/gl2.h>

#include <cstddef>

#include "foundation/QORTString.h"

int QORTCompileShaderSource(const char* source, GLenum type, GLuint* shader, CQORTString* error,
                            const char* const* defines = nullptr, unsigned int defineCount = 0);

int QORTLoadShaderBinary(const void* binary, size_t size, GLenum type, GLenum format,
                         GLuint* shader, CQORTString* error);

// binaryFile may be null; format 0 means no binary. The binary is only tried without defines.
int QORTLoadShaderFile(const char* binaryFile, const char* sourceFile, GLenum type, GLenum format,
                       GLuint* shader, CQORTString* error, const char* const* defines = nullptr,
                       unsigned int defineCount = 0);

int QORTLinkProgram(GLuint* program, GLuint vertexShader, GLuint fragmentShader,
                    const char* const* attributes, unsigned int attributeCount, CQORTString* error);

#endif  // GLTOOLS_QORTSHADER_H
