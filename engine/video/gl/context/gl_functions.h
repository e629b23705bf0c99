/*
 * One macro list drives both the table and its loading: the struct expands it into null function
 * pointers, and load expands it again to resolve each pointer by the same spelling. A new row
 * therefore adds the member and its lookup together. It also makes that entry point mandatory, the
 * two extension rows included, because load answers false for a name it cannot resolve. Drawing
 * code calls through a pointer or reference to the table, so load must have returned true before
 * the first of those calls.
 */
#pragma once
// The OpenGL ES 3.0 entry points through which all video drawing calls GL: filled by name once per
// context, right after the context is first made current. No GL function is linked.
#ifndef GL_GLES_PROTOTYPES
#define GL_GLES_PROTOTYPES 0
#endif
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>

#include <string>

namespace tessaro::audio_engine::video {

using RequestExtensionAngle = void(GL_APIENTRYP)(const GLchar* name);

// Every member in loading order: the core entry points alphabetically, then the two extension ones.
#define TSO_VIDEO_GL_FUNCTIONS(X) \
  X(glActiveTexture, PFNGLACTIVETEXTUREPROC) \
  X(glAttachShader, PFNGLATTACHSHADERPROC) \
  X(glBindAttribLocation, PFNGLBINDATTRIBLOCATIONPROC) \
  X(glBindBuffer, PFNGLBINDBUFFERPROC) \
  X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC) \
  X(glBindRenderbuffer, PFNGLBINDRENDERBUFFERPROC) \
  X(glBindSampler, PFNGLBINDSAMPLERPROC) \
  X(glBindTexture, PFNGLBINDTEXTUREPROC) \
  X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC) \
  X(glBlendColor, PFNGLBLENDCOLORPROC) \
  X(glBlendEquation, PFNGLBLENDEQUATIONPROC) \
  X(glBlendEquationSeparate, PFNGLBLENDEQUATIONSEPARATEPROC) \
  X(glBlendFunc, PFNGLBLENDFUNCPROC) \
  X(glBlendFuncSeparate, PFNGLBLENDFUNCSEPARATEPROC) \
  X(glBlitFramebuffer, PFNGLBLITFRAMEBUFFERPROC) \
  X(glBufferData, PFNGLBUFFERDATAPROC) \
  X(glBufferSubData, PFNGLBUFFERSUBDATAPROC) \
  X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC) \
  X(glClear, PFNGLCLEARPROC) \
  X(glClearColor, PFNGLCLEARCOLORPROC) \
  X(glClientWaitSync, PFNGLCLIENTWAITSYNCPROC) \
  X(glColorMask, PFNGLCOLORMASKPROC) \
  X(glCompileShader, PFNGLCOMPILESHADERPROC) \
  X(glCopyTexImage2D, PFNGLCOPYTEXIMAGE2DPROC) \
  X(glCreateProgram, PFNGLCREATEPROGRAMPROC) \
  X(glCreateShader, PFNGLCREATESHADERPROC) \
  X(glCullFace, PFNGLCULLFACEPROC) \
  X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC) \
  X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC) \
  X(glDeleteProgram, PFNGLDELETEPROGRAMPROC) \
  X(glDeleteRenderbuffers, PFNGLDELETERENDERBUFFERSPROC) \
  X(glDeleteSamplers, PFNGLDELETESAMPLERSPROC) \
  X(glDeleteShader, PFNGLDELETESHADERPROC) \
  X(glDeleteSync, PFNGLDELETESYNCPROC) \
  X(glDeleteTextures, PFNGLDELETETEXTURESPROC) \
  X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC) \
  X(glDepthMask, PFNGLDEPTHMASKPROC) \
  X(glDetachShader, PFNGLDETACHSHADERPROC) \
  X(glDisable, PFNGLDISABLEPROC) \
  X(glDisableVertexAttribArray, PFNGLDISABLEVERTEXATTRIBARRAYPROC) \
  X(glDrawArrays, PFNGLDRAWARRAYSPROC) \
  X(glDrawArraysInstanced, PFNGLDRAWARRAYSINSTANCEDPROC) \
  X(glDrawElements, PFNGLDRAWELEMENTSPROC) \
  X(glDrawElementsInstanced, PFNGLDRAWELEMENTSINSTANCEDPROC) \
  X(glEnable, PFNGLENABLEPROC) \
  X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC) \
  X(glFenceSync, PFNGLFENCESYNCPROC) \
  X(glFinish, PFNGLFINISHPROC) \
  X(glFlush, PFNGLFLUSHPROC) \
  X(glFramebufferRenderbuffer, PFNGLFRAMEBUFFERRENDERBUFFERPROC) \
  X(glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC) \
  X(glFrontFace, PFNGLFRONTFACEPROC) \
  X(glGenBuffers, PFNGLGENBUFFERSPROC) \
  X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC) \
  X(glGenRenderbuffers, PFNGLGENRENDERBUFFERSPROC) \
  X(glGenSamplers, PFNGLGENSAMPLERSPROC) \
  X(glGenTextures, PFNGLGENTEXTURESPROC) \
  X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC) \
  X(glGenerateMipmap, PFNGLGENERATEMIPMAPPROC) \
  X(glGetActiveAttrib, PFNGLGETACTIVEATTRIBPROC) \
  X(glGetAttribLocation, PFNGLGETATTRIBLOCATIONPROC) \
  X(glGetBufferParameteri64v, PFNGLGETBUFFERPARAMETERI64VPROC) \
  X(glGetError, PFNGLGETERRORPROC) \
  X(glGetFloatv, PFNGLGETFLOATVPROC) \
  X(glGetIntegerv, PFNGLGETINTEGERVPROC) \
  X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC) \
  X(glGetProgramiv, PFNGLGETPROGRAMIVPROC) \
  X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC) \
  X(glGetShaderPrecisionFormat, PFNGLGETSHADERPRECISIONFORMATPROC) \
  X(glGetShaderiv, PFNGLGETSHADERIVPROC) \
  X(glGetString, PFNGLGETSTRINGPROC) \
  X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC) \
  X(glGetVertexAttribPointerv, PFNGLGETVERTEXATTRIBPOINTERVPROC) \
  X(glGetVertexAttribiv, PFNGLGETVERTEXATTRIBIVPROC) \
  X(glHint, PFNGLHINTPROC) \
  X(glLineWidth, PFNGLLINEWIDTHPROC) \
  X(glLinkProgram, PFNGLLINKPROGRAMPROC) \
  X(glMapBufferRange, PFNGLMAPBUFFERRANGEPROC) \
  X(glPixelStorei, PFNGLPIXELSTOREIPROC) \
  X(glReadBuffer, PFNGLREADBUFFERPROC) \
  X(glReadPixels, PFNGLREADPIXELSPROC) \
  X(glRenderbufferStorage, PFNGLRENDERBUFFERSTORAGEPROC) \
  X(glRenderbufferStorageMultisample, PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC) \
  X(glSamplerParameterf, PFNGLSAMPLERPARAMETERFPROC) \
  X(glSamplerParameteri, PFNGLSAMPLERPARAMETERIPROC) \
  X(glScissor, PFNGLSCISSORPROC) \
  X(glShaderSource, PFNGLSHADERSOURCEPROC) \
  X(glTexImage2D, PFNGLTEXIMAGE2DPROC) \
  X(glTexImage3D, PFNGLTEXIMAGE3DPROC) \
  X(glTexParameterf, PFNGLTEXPARAMETERFPROC) \
  X(glTexParameteri, PFNGLTEXPARAMETERIPROC) \
  X(glTexSubImage2D, PFNGLTEXSUBIMAGE2DPROC) \
  X(glUniform1f, PFNGLUNIFORM1FPROC) \
  X(glUniform1fv, PFNGLUNIFORM1FVPROC) \
  X(glUniform1i, PFNGLUNIFORM1IPROC) \
  X(glUniform1iv, PFNGLUNIFORM1IVPROC) \
  X(glUniform2f, PFNGLUNIFORM2FPROC) \
  X(glUniform2fv, PFNGLUNIFORM2FVPROC) \
  X(glUniform3f, PFNGLUNIFORM3FPROC) \
  X(glUniform3fv, PFNGLUNIFORM3FVPROC) \
  X(glUniform4f, PFNGLUNIFORM4FPROC) \
  X(glUniform4fv, PFNGLUNIFORM4FVPROC) \
  X(glUniformMatrix2fv, PFNGLUNIFORMMATRIX2FVPROC) \
  X(glUniformMatrix3fv, PFNGLUNIFORMMATRIX3FVPROC) \
  X(glUniformMatrix4fv, PFNGLUNIFORMMATRIX4FVPROC) \
  X(glUnmapBuffer, PFNGLUNMAPBUFFERPROC) \
  X(glUseProgram, PFNGLUSEPROGRAMPROC) \
  X(glVertexAttrib4f, PFNGLVERTEXATTRIB4FPROC) \
  X(glVertexAttribDivisor, PFNGLVERTEXATTRIBDIVISORPROC) \
  X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC) \
  X(glViewport, PFNGLVIEWPORTPROC) \
  X(glRequestExtensionANGLE, RequestExtensionAngle) \
  X(glFramebufferTexture2DMultisampleEXT, PFNGLFRAMEBUFFERTEXTURE2DMULTISAMPLEEXTPROC)

// Holds plain addresses and owns nothing: copying it copies the pointers, and destroying it makes
// no GL call. The render targets and the instanced quad keep a pointer to the table rather than a
// copy and use it again when they delete their GL objects, so the table must stay at its address
// and outlive them. The resolver is a bare function pointer without captures, so state it needs
// travels through the argument, which load passes on unchanged with every name.
struct GlFunctions {
  // Answers an entry point's address by name, or null.
  using Resolver = void* (*)(const char* name, void* argument);

  // Resolves every member in order and stops at the first one the resolver cannot find: false,
  // with error holding exactly that name, and the members behind it left empty.
  bool load(Resolver resolver, void* argument, std::string& error);

// A row such as X(glClear, PFNGLCLEARPROC) becomes the member "PFNGLCLEARPROC glClear = nullptr;",
// so the string that load looks up and the name that callers write cannot drift apart. The null
// initialiser is what leaves the remaining members empty when load stops early, as load writes
// only as far as it gets. Calling a member that is still null is undefined behaviour.
#define TSO_VIDEO_GL_MEMBER(name, type) type name = nullptr;
  // The type in a row has to be the exact signature of the function it names: load converts the
  // resolver's void* with a reinterpret_cast, so the compiler cannot notice a mismatch. The small
  // member macro is undefined right after use to keep it out of including files, while the list
  // macro stays defined because load expands it in another translation unit.
  TSO_VIDEO_GL_FUNCTIONS(TSO_VIDEO_GL_MEMBER)
#undef TSO_VIDEO_GL_MEMBER
};

}  // namespace tessaro::audio_engine::video
