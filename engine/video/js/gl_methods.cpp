// The "gl" methods of VideoGl that forward to the GL entry point of the same name, by family.
#include <algorithm>
#include <string>
#include <utility>

#include "engine/video/gl/context/egl_state.h"
#include "engine/video/js/attribute_strides.h"
#include "engine/video/js/buffer_objects.h"
#include "engine/video/js/draw_bounds.h"
#include "engine/video/js/executables_in_use.h"
#include "engine/video/js/js_arguments.h"
#include "engine/video/js/scratch_lease.h"
#include "engine/video/js/transfer_bounds.h"
#include "engine/video/js/video_gl.h"

namespace tessaro::audio_engine::video {
namespace {

using Info = Napi::CallbackInfo;

// The index pack K runs from 0 to N - 1 and picks the JavaScript arguments by position, so
// glScissor with N = 4 gets info[0] to info[3]. With N = 0, as for glFinish, the pack is empty and
// the entry is called with no arguments.
template <auto Entry, std::size_t... K>
Napi::Value callInts(VideoGl& self, const Info& info, std::index_sequence<K...>) {
  (self.gl().*Entry)(js::toInt32(info[K])...);
  return info.Env().Undefined();
}

// Every argument an integer (low 32 bits), no result.
template <auto Entry, std::size_t N>
Napi::Value ints(VideoGl& self, const Info& info) {
  // Where GL takes an unsigned parameter, the signed value converts back without losing bits:
  // 0xFFFFFFFF arrives as -1 and reaches GL as 0xFFFFFFFF again. That is why names, enums and bit
  // masks can share this path with signed numbers.
  return callInts<Entry>(self, info, std::make_index_sequence<N>{});
}

template <auto Entry, std::size_t... K>
Napi::Value callFloats(VideoGl& self, const Info& info, std::index_sequence<K...>) {
  (self.gl().*Entry)(js::toFloat(info[K])...);
  return info.Env().Undefined();
}

template <auto Entry, std::size_t N>
Napi::Value floats(VideoGl& self, const Info& info) {
  // N must equal the number of parameters of the entry; a wrong count in the table does not
  // compile.
  return callFloats<Entry>(self, info, std::make_index_sequence<N>{});
}

// A location or index, then floats.
template <auto Entry, std::size_t... K>
Napi::Value callIntFloats(VideoGl& self, const Info& info, std::index_sequence<K...>) {
  (self.gl().*Entry)(js::toInt32(info[0]), js::toFloat(info[K + 1])...);
  return info.Env().Undefined();
}

// N counts the floats after the leading integer, not all arguments: glUniform4f is listed with 4
// and reads info[0] as the location and info[1] to info[4] as the values.
template <auto Entry, std::size_t N>
Napi::Value intFloats(VideoGl& self, const Info& info) {
  return callIntFloats<Entry>(self, info, std::make_index_sequence<N>{});
}

// Serves the float forms of the sampler and texture parameter setters: an object or target, a
// parameter name, then the value.
template <auto Entry>
Napi::Value twoIntsFloat(VideoGl& self, const Info& info) {
  (self.gl().*Entry)(js::toInt32(info[0]), js::toInt32(info[1]), js::toFloat(info[2]));
  return info.Env().Undefined();
}

// The binding's own error first, then GL's.
Napi::Value getError(VideoGl& self, const Info& info) {
  // Taking the held error first leaves GL's own error flag untouched when there is one, so that
  // GL's error is still there for the next call. GL is asked only when nothing was held.
  const GLenum own = self.takeError();
  return Napi::Number::New(info.Env(), own != GL_NO_ERROR ? own : self.gl().glGetError());
}

template <auto Entry, std::size_t N>
Napi::Value unsignedResult(VideoGl& self, const Info& info) {
  GLuint result = 0;
  // The choice is made at compile time because the two calls have different signatures:
  // glCreateProgram takes nothing, while glCreateShader takes one argument, and the branch not
  // chosen would not compile for the other.
  if constexpr (N == 0) {
    result = (self.gl().*Entry)();
  } else {
    result = (self.gl().*Entry)(js::toInt32(info[0]));
  }
  return Napi::Number::New(info.Env(), result);
}

template <auto Entry>
Napi::Value generate(VideoGl& self, const Info& info) {
  // One name is made per call, whatever JavaScript passes. The 0 set here is what the caller gets
  // if GL writes no name.
  GLuint name = 0;
  (self.gl().*Entry)(1, &name);
  return Napi::Number::New(info.Env(), name);
}

// For objects that the binding keeps no records of. Buffers and vertex arrays have their own
// delete functions below, because their records must be dropped along with the name.
template <auto Entry>
Napi::Value remove(VideoGl& self, const Info& info) {
  const GLuint name = js::toLow32(info[0]);
  (self.gl().*Entry)(1, &name);
  return info.Env().Undefined();
}

// The list is converted last, into storage held for this call alone (scratch_lease.h): any other
// conversion may run JavaScript that frees or moves what the list's pointer points into.
template <auto Entry, GLsizei Per>
Napi::Value uniformFloats(VideoGl& self, const Info& info) {
  const GLint location = js::toInt32(info[0]);
  // The lease must live until GL has returned, since the list's pointer may point into its
  // storage.
  js::ScratchLease<float> scratch(self.floatScratch());
  // GL wants the number of vectors, not of floats, so the count is divided by Per: 8 floats for
  // glUniform4fv make 2 vectors. The division rounds down, so 10 floats also make 2 and the last
  // two are not used.
  const js::FloatList list = js::toFloatList(info[1], scratch.storage());
  (self.gl().*Entry)(location, static_cast<GLsizei>(list.count / Per), list.data);
  return info.Env().Undefined();
}

template <auto Entry, GLsizei Per>
Napi::Value uniformMatrix(VideoGl& self, const Info& info) {
  // The location and the transpose flag are converted ahead of the list, for the same reason as in
  // uniformFloats.
  const GLint location = js::toInt32(info[0]);
  const GLboolean transpose = js::toBool(info[1]) ? GL_TRUE : GL_FALSE;
  js::ScratchLease<float> scratch(self.floatScratch());
  // Per is the number of floats in one matrix, so 32 floats for glUniformMatrix4fv, with 16 each,
  // upload 2 matrices.
  const js::FloatList list = js::toFloatList(info[2], scratch.storage());
  (self.gl().*Entry)(location, static_cast<GLsizei>(list.count / Per), transpose, list.data);
  return info.Env().Undefined();
}

Napi::Value uniform1iv(VideoGl& self, const Info& info) {
  const GLint location = js::toInt32(info[0]);
  // Integers have a scratch store of their own. Each element is one uniform here, so the count
  // goes to GL undivided.
  js::ScratchLease<std::int32_t> scratch(self.intScratch());
  const js::IntList list = js::toIntList(info[1], scratch.storage());
  self.gl().glUniform1iv(location, static_cast<GLsizei>(list.count), list.data);
  return info.Env().Undefined();
}

Napi::Value depthMask(VideoGl& self, const Info& info) {
  self.gl().glDepthMask(js::toBool(info[0]) ? GL_TRUE : GL_FALSE);
  return info.Env().Undefined();
}

Napi::Value colorMask(VideoGl& self, const Info& info) {
  // The flags are red, green, blue and alpha, in that order.
  auto flag = [&](int i) -> GLboolean { return js::toBool(info[i]) ? GL_TRUE : GL_FALSE; };
  self.gl().glColorMask(flag(0), flag(1), flag(2), flag(3));
  return info.Env().Undefined();
}

// The context that is current, which the binding's calls reach.
const void* currentContext(VideoGl& self) { return self.context().egl().eglGetCurrentContext(); }

// The name of the bound vertex array object, 0 for the default one. The stride and buffer records
// are looked up by it together with the context, because attribute pointers belong to the vertex
// array object and not to the context alone.
GLuint boundVertexArray(VideoGl& self) {
  GLint array = 0;
  self.gl().glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &array);
  return static_cast<GLuint>(array);
}

// Buffers are followed on every context, whether its draws are checked or not: a context of the
// group that checks them reads what the others bind, size and delete.
Napi::Value bindBuffer(VideoGl& self, const Info& info) {
  const GLenum target = js::toLow32(info[0]);
  const GLuint name = js::toLow32(info[1]);
  // An error left by an earlier call is moved out first. Otherwise the check after the bind would
  // take it for a refusal of this bind, and the record would miss a buffer that GL did bind.
  self.holdError(self.gl().glGetError());
  self.gl().glBindBuffer(target, name);
  const GLenum refused = self.gl().glGetError();
  self.holdError(refused);
  // A refused bind leaves GL's binding as it was, so the record must stay as it was too.
  if (refused == GL_NO_ERROR) {
    js::BufferObjects::ofThisThread().bind(self.gl(), currentContext(self), boundVertexArray(self), target, name);
  }
  return info.Env().Undefined();
}

Napi::Value deleteBuffers(VideoGl& self, const Info& info) {
  const GLuint name = js::toLow32(info[0]);
  self.gl().glDeleteBuffers(1, &name);
  // GL ignores the name 0, so there is nothing to remove for it. The context and the vertex array
  // are passed because deleting a buffer undoes its bindings in the current context and in the
  // bound vertex array object, while other vertex arrays may still hold the buffer.
  if (name != 0) js::BufferObjects::ofThisThread().remove(currentContext(self), boundVertexArray(self), name);
  return info.Env().Undefined();
}

Napi::Value bufferData(VideoGl& self, const Info& info) {
  const GLenum target = js::toLow32(info[0]);
  // Converted before the data, out of argument order: a conversion may run JavaScript, which could
  // detach or resize the memory that the view below points into.
  const GLenum usage = js::toLow32(info[2]);
  // Holding errors here and again after the upload keeps them from being lost: the last glGetError
  // of this function throws away its result, which must therefore be nothing but what the size
  // query raised.
  self.holdError(self.gl().glGetError());
  // A number is a size: GL allocates that many bytes and, given a null pointer, leaves their
  // contents undefined. Anything else is taken as bytes to upload.
  if (info[1].IsNumber()) {
    self.gl().glBufferData(target, static_cast<GLsizeiptr>(js::toInt64(info[1])), nullptr, usage);
  } else {
    const js::ByteView view = js::toByteView(info[1]);
    self.gl().glBufferData(target, static_cast<GLsizeiptr>(view.bytes), view.data, usage);
  }
  // The size is asked of GL, which keeps the one before when it refuses the call; what the asking
  // raises is the binding's own.
  self.holdError(self.gl().glGetError());
  js::BufferObjects::ofThisThread().resize(self.gl(), currentContext(self), boundVertexArray(self), target);
  self.gl().glGetError();
  return info.Env().Undefined();
}

Napi::Value bufferSubData(VideoGl& self, const Info& info) {
  const GLenum target = js::toLow32(info[0]);
  const auto offset = static_cast<GLintptr>(js::toInt64(info[1]));
  // The view is taken last, so no later conversion can run JavaScript between reading its pointer
  // and handing it to GL. Its byte length is the size of the range that is checked and written.
  const js::ByteView view = js::toByteView(info[2]);
  const auto size = static_cast<GLsizeiptr>(view.bytes);
  if (self.passes(js::checkBufferRange(offset, size))) self.gl().glBufferSubData(target, offset, size, view.data);
  return info.Env().Undefined();
}

Napi::Value blitFramebuffer(VideoGl& self, const Info& info) {
  // The first four are the source rectangle and the last four the destination, each as x0, y0, x1,
  // y1. All ten arguments are converted before the check, so what is checked is exactly what GL
  // receives.
  GLint corners[8];
  for (std::uint32_t i = 0; i < 8; ++i) corners[i] = js::toInt32(info[i]);
  const GLbitfield mask = js::toLow32(info[8]);
  const GLenum filter = js::toLow32(info[9]);
  if (self.passes(js::checkBlitRectangles(corners[0], corners[1], corners[2], corners[3], corners[4], corners[5],
                                          corners[6], corners[7]))) {
    self.gl().glBlitFramebuffer(corners[0], corners[1], corners[2], corners[3], corners[4], corners[5], corners[6],
                                corners[7], mask, filter);
  }
  return info.Env().Undefined();
}

// Unless the context follows WebGL's rules (asking for them is not enough: a display may not offer
// them), GL reads an offset with no buffer bound as a memory address; such a call is refused
// instead of letting a number become a pointer. Looked at once every argument is converted, since a
// conversion may run JavaScript that binds another buffer.
void requireBoundBuffer(VideoGl& self, const Info& info, GLenum binding, const char* text) {
  if (self.context().followsWebglRules()) return;
  GLint bound = 0;
  self.gl().glGetIntegerv(binding, &bound);
  // This is a JavaScript exception, unlike the draw checks, which refuse with a GL error: the
  // calling function is left here, before GL sees the offset.
  if (bound == 0) throw Napi::TypeError::New(info.Env(), text);
}

// Such a context also reads past the end of a buffer, and crashes on it: a draw that would is
// refused with the error WebGL gives it, which glGetError then reports.
bool checksDraws(VideoGl& self) { return !self.context().followsWebglRules(); }

// Gathers the state for one check and should be made anew for each draw, since a link, a use or a
// change of context alters it. The two pointers refer to the thread's records and own nothing.
js::KnownDrawState knownDrawState(VideoGl& self) {
  const void* context = currentContext(self);
  // The locations come from the record and not from the program alone. If the executable in use
  // reads locations 0 and 2 (mask 5) and a relink fails, the program itself reports 0, but the
  // record kept 5 from before the link, so the checks still cover both attributes.
  return {context, js::ExecutablesInUse::ofThisThread().reads(self.gl(), context),
          &js::AttributeStrides::ofThisThread(), &js::BufferObjects::ofThisThread()};
}

Napi::Value linkProgram(VideoGl& self, const Info& info) {
  const GLuint program = js::toLow32(info[0]);
  if (checksDraws(self)) {
    // The record makes the GL call itself, since it has to read the program's attributes before
    // the link replaces them. Linking first and recording afterwards would lose what the
    // executable still in use reads.
    js::ExecutablesInUse::ofThisThread().link(self.gl(), currentContext(self), program);
  } else {
    self.gl().glLinkProgram(program);
  }
  return info.Env().Undefined();
}

Napi::Value useProgram(VideoGl& self, const Info& info) {
  const GLuint program = js::toLow32(info[0]);
  if (checksDraws(self)) {
    // Here too the record calls glUseProgram itself, then asks GL which program is current: a
    // refused call leaves the old executable in place, and what was kept for it must stay.
    js::ExecutablesInUse::ofThisThread().use(self.gl(), currentContext(self), program);
  } else {
    self.gl().glUseProgram(program);
  }
  return info.Env().Undefined();
}

Napi::Value drawArrays(VideoGl& self, const Info& info) {
  const GLenum mode = js::toLow32(info[0]);
  const GLint first = js::toInt32(info[1]);
  const GLsizei count = js::toInt32(info[2]);
  // A context that follows WebGL's rules skips the check and its GL queries. Otherwise first = 10
  // and count = 6 reach 16 vertices, so an attribute of three tightly packed floats needs 16 * 12
  // = 192 bytes from its offset on; with 191 the draw is refused.
  if (!checksDraws(self) || self.passes(js::checkArraysDraw(self.gl(), knownDrawState(self), first, count, 1))) {
    self.gl().glDrawArrays(mode, first, count);
  }
  return info.Env().Undefined();
}

Napi::Value drawArraysInstanced(VideoGl& self, const Info& info) {
  const GLenum mode = js::toLow32(info[0]);
  const GLint first = js::toInt32(info[1]);
  const GLsizei count = js::toInt32(info[2]);
  const GLsizei instances = js::toInt32(info[3]);
  // The instance count matters for attributes with a divisor: 5 instances at divisor 2 read (5 + 2
  // - 1) / 2 = 3 elements. Attributes with divisor 0 are checked by first + count, as in
  // drawArrays.
  if (!checksDraws(self) ||
      self.passes(js::checkArraysDraw(self.gl(), knownDrawState(self), first, count, instances))) {
    self.gl().glDrawArraysInstanced(mode, first, count, instances);
  }
  return info.Env().Undefined();
}

Napi::Value drawElements(VideoGl& self, const Info& info) {
  const GLenum mode = js::toLow32(info[0]);
  const GLsizei count = js::toInt32(info[1]);
  const GLenum type = js::toLow32(info[2]);
  // Kept signed and 64 bits wide, so that a negative offset is still negative when the check sees
  // it and is refused with GL_INVALID_VALUE.
  const std::int64_t offset = js::toInt64(info[3]);
  requireBoundBuffer(self, info, GL_ELEMENT_ARRAY_BUFFER_BINDING,
                     "glDrawElements: the offset needs a bound element array buffer");
  // The check reads the indices themselves to learn how far the draw reaches. Three
  // GL_UNSIGNED_SHORT indices at offset 6 take bytes 6 to 11 of the element buffer; if they are 0,
  // 7 and 2, each attribute that is stepped per vertex must hold 8 vertices.
  if (!checksDraws(self) ||
      self.passes(js::checkElementsDraw(self.gl(), knownDrawState(self), count, type, offset))) {
    // GL's signature wants a pointer, but with an element array buffer bound it reads the value as
    // a byte offset into that buffer.
    self.gl().glDrawElements(mode, count, type, reinterpret_cast<const void*>(static_cast<std::intptr_t>(offset)));
  }
  return info.Env().Undefined();
}

// The draw checks step through the buffer by the stride given here: GL may report it back in 16 bits.
Napi::Value vertexAttribPointer(VideoGl& self, const Info& info) {
  const GLuint index = js::toLow32(info[0]);
  const GLint size = js::toInt32(info[1]);
  const GLenum type = js::toLow32(info[2]);
  const GLboolean normalized = js::toBool(info[3]) ? GL_TRUE : GL_FALSE;
  const GLsizei stride = js::toInt32(info[4]);
  const auto offset = static_cast<std::intptr_t>(js::toInt64(info[5]));
  requireBoundBuffer(self, info, GL_ARRAY_BUFFER_BINDING,
                     "glVertexAttribPointer: the offset needs a bound array buffer");
  // Applies to both kinds of context, and comes before any GL call or record: a refused stride
  // leaves the attribute as it was.
  if (!self.passes(js::checkAttributeStride(self.gl(), stride))) return info.Env().Undefined();
  // No draw check runs on such a context, so the stride and the buffer of the attribute need no
  // record.
  if (!checksDraws(self)) {
    self.gl().glVertexAttribPointer(index, size, type, normalized, stride, reinterpret_cast<const void*>(offset));
    return info.Env().Undefined();
  }
  // The stride counts only once GL has taken the call: one it refuses keeps the stride before, whose
  // 16 bits read back may match this one. GL's errors, this call's and any before it, are held for
  // glGetError.
  self.holdError(self.gl().glGetError());
  self.gl().glVertexAttribPointer(index, size, type, normalized, stride, reinterpret_cast<const void*>(offset));
  const GLenum refused = self.gl().glGetError();
  self.holdError(refused);
  if (refused == GL_NO_ERROR) {
    // Asked for now because the pointer was stored in the vertex array object bound at this
    // moment; the draw checks look it up under the same context, array and index.
    const GLuint array = boundVertexArray(self);
    js::AttributeStrides::ofThisThread().give(currentContext(self), array, index, stride);
    // Fixes which buffer object the attribute reads from, whatever is bound later. Without this
    // record a checked draw that reads the attribute would be refused, as no object would be known
    // for it.
    js::BufferObjects::ofThisThread().point(currentContext(self), array, index);
  }
  return info.Env().Undefined();
}

Napi::Value deleteVertexArrays(VideoGl& self, const Info& info) {
  const GLuint array = js::toLow32(info[0]);
  self.gl().glDeleteVertexArrays(1, &array);
  // GL ignores 0: the default vertex array object is never deleted.
  if (array != 0) {
    // GL may give the name out again, and a new array must not inherit the strides and buffers of
    // the deleted one.
    js::AttributeStrides::ofThisThread().forgetArray(currentContext(self), array);
    js::BufferObjects::ofThisThread().forgetArray(currentContext(self), array);
  }
  return info.Env().Undefined();
}

Napi::Value shaderSource(VideoGl& self, const Info& info) {
  const GLuint shader = js::toLow32(info[0]);
  const std::string source = js::toText(info[1]);
  const GLchar* text = source.c_str();
  // The length is passed along, so GL does not look for a terminating null. GL copies the source
  // during the call, so the string may go when this function returns.
  const auto length = static_cast<GLint>(source.size());
  self.gl().glShaderSource(shader, 1, &text, &length);
  return info.Env().Undefined();
}

template <auto Entry>
Napi::Value location(VideoGl& self, const Info& info) {
  const GLuint program = js::toLow32(info[0]);
  const std::string name = js::toText(info[1]);
  // GL answers -1 for a name that is not active in the program, and JavaScript gets that number
  // unchanged. GL ignores a uniform upload to location -1.
  return Napi::Number::New(info.Env(), (self.gl().*Entry)(program, name.c_str()));
}

Napi::Value bindAttribLocation(VideoGl& self, const Info& info) {
  const GLuint program = js::toLow32(info[0]);
  const GLuint index = js::toLow32(info[1]);
  const std::string name = js::toText(info[2]);
  // The binding takes effect at the program's next link; it does not move an attribute of an
  // executable that is already linked.
  self.gl().glBindAttribLocation(program, index, name.c_str());
  return info.Env().Undefined();
}

// How many values a query may write: the list pnames by their count, every other pname 16.
std::size_t queryValueCount(VideoGl& self, GLenum pname) {
  // Three queries write a list whose length depends on the driver, and GL is not told how large
  // the destination is, so the length is asked for first.
  GLenum countName = 0;
  if (pname == GL_COMPRESSED_TEXTURE_FORMATS) countName = GL_NUM_COMPRESSED_TEXTURE_FORMATS;
  if (pname == GL_PROGRAM_BINARY_FORMATS) countName = GL_NUM_PROGRAM_BINARY_FORMATS;
  if (pname == GL_SHADER_BINARY_FORMATS) countName = GL_NUM_SHADER_BINARY_FORMATS;
  if (countName == 0) return 16;
  GLint count = 0;
  self.gl().glGetIntegerv(countName, &count);
  // A driver with 40 compressed formats gets room for 40 values, one with 3 still gets 16. Since
  // the result is at least 16, the query below can read its first value even if a list is empty.
  return count > 16 ? static_cast<std::size_t>(count) : 16;
}

template <typename Value, auto Entry>
Napi::Value query(VideoGl& self, const Info& info) {
  const GLenum pname = js::toLow32(info[0]);
  // The optional second argument says how many values JavaScript wants back. It does not limit
  // what GL writes, which the size of the buffer has to allow for.
  const std::int64_t count = info.Length() >= 2 ? js::toInt64(info[1]) : 1;
  // The values start as zeros, so a query that GL refuses returns 0 and not stray memory.
  std::vector<Value> values(queryValueCount(self, pname), Value{});
  (self.gl().*Entry)(pname, values.data());
  Napi::Env env = info.Env();
  // A count of 1 or less, zero and negative ones included, gives a plain number and not an array.
  if (count <= 1) return Napi::Number::New(env, values[0]);
  // The wanted count is cut to what the buffer holds: 4 for GL_VIEWPORT gives 4 values, while 100
  // gives 16, of which those GL did not write are 0.
  const auto length = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(values.size())));
  Napi::Array result = Napi::Array::New(env, length);
  for (std::size_t i = 0; i < length; ++i) result.Set(static_cast<std::uint32_t>(i), Napi::Number::New(env, values[i]));
  return result;
}

template <auto Entry>
Napi::Value objectParameter(VideoGl& self, const Info& info) {
  // Stays 0 when GL refuses the object or the parameter name; the error is left for glGetError.
  GLint value = 0;
  (self.gl().*Entry)(js::toLow32(info[0]), js::toLow32(info[1]), &value);
  return Napi::Number::New(info.Env(), value);
}

template <auto Parameter, auto Log>
Napi::Value infoLog(VideoGl& self, const Info& info) {
  const GLuint object = js::toLow32(info[0]);
  GLint length = 0;
  (self.gl().*Parameter)(object, GL_INFO_LOG_LENGTH, &length);
  // GL's length includes the terminating null and is 0 when there is no log, hence at least one
  // byte. For a two-letter log the length is 3, while the written count leaves out the null and is
  // 2, so the resize below cuts the text to its letters.
  std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
  GLsizei written = 0;
  (self.gl().*Log)(object, static_cast<GLsizei>(text.size()), &written, text.data());
  text.resize(static_cast<std::size_t>(std::max(written, 0)));
  return Napi::String::New(info.Env(), text);
}

Napi::Value shaderPrecisionFormat(VideoGl& self, const Info& info) {
  // GL gives the range as base-2 logarithms of the smallest and largest magnitude. JavaScript gets
  // one array: the two range values, then the precision in bits. All three are 0 if GL refuses the
  // query.
  GLint range[2] = {0, 0};
  GLint precision = 0;
  self.gl().glGetShaderPrecisionFormat(js::toLow32(info[0]), js::toLow32(info[1]), range, &precision);
  Napi::Env env = info.Env();
  Napi::Array result = Napi::Array::New(env, 3);
  result.Set(0u, Napi::Number::New(env, range[0]));
  result.Set(1u, Napi::Number::New(env, range[1]));
  result.Set(2u, Napi::Number::New(env, precision));
  return result;
}

Napi::Value getString(VideoGl& self, const Info& info) {
  const GLubyte* text = self.gl().glGetString(js::toLow32(info[0]));
  // GL returns null for a name it does not accept, and a string cannot be made from that. A string
  // it does return belongs to GL and is copied, not freed.
  if (text == nullptr) return info.Env().Null();
  return Napi::String::New(info.Env(), reinterpret_cast<const char*>(text));
}

using F = GlFunctions;

}  // namespace

// Built once, on the first call, and shared from then on, so the returned reference stays valid.
const std::vector<VideoGl::MethodEntry>& videoGlFamilyMethods() {
  // A call that the draw checks must know about has a function of its own: listed through ints,
  // glBindBuffer would bind without a record, and checked draws would then judge by the wrong
  // buffers. Enabling an attribute or setting its divisor needs no record, as the checks ask GL
  // for both at each draw.
  static const std::vector<VideoGl::MethodEntry> methods = {
      {"glBlitFramebuffer", blitFramebuffer},
      {"glFinish", ints<&F::glFinish, 0>},
      {"glFlush", ints<&F::glFlush, 0>},
      {"glActiveTexture", ints<&F::glActiveTexture, 1>},
      {"glBindVertexArray", ints<&F::glBindVertexArray, 1>},
      {"glBlendEquation", ints<&F::glBlendEquation, 1>},
      {"glClear", ints<&F::glClear, 1>},
      {"glCompileShader", ints<&F::glCompileShader, 1>},
      {"glCullFace", ints<&F::glCullFace, 1>},
      {"glDeleteProgram", ints<&F::glDeleteProgram, 1>},
      {"glDeleteShader", ints<&F::glDeleteShader, 1>},
      {"glDisable", ints<&F::glDisable, 1>},
      {"glDisableVertexAttribArray", ints<&F::glDisableVertexAttribArray, 1>},
      {"glEnable", ints<&F::glEnable, 1>},
      {"glEnableVertexAttribArray", ints<&F::glEnableVertexAttribArray, 1>},
      {"glFrontFace", ints<&F::glFrontFace, 1>},
      {"glGenerateMipmap", ints<&F::glGenerateMipmap, 1>},
      {"glLinkProgram", linkProgram},
      {"glReadBuffer", ints<&F::glReadBuffer, 1>},
      {"glUseProgram", useProgram},
      {"glAttachShader", ints<&F::glAttachShader, 2>},
      {"glBindBuffer", bindBuffer},
      {"glBindFramebuffer", ints<&F::glBindFramebuffer, 2>},
      {"glBindRenderbuffer", ints<&F::glBindRenderbuffer, 2>},
      {"glBindSampler", ints<&F::glBindSampler, 2>},
      {"glBindTexture", ints<&F::glBindTexture, 2>},
      {"glBlendEquationSeparate", ints<&F::glBlendEquationSeparate, 2>},
      {"glBlendFunc", ints<&F::glBlendFunc, 2>},
      {"glDetachShader", ints<&F::glDetachShader, 2>},
      {"glHint", ints<&F::glHint, 2>},
      {"glPixelStorei", ints<&F::glPixelStorei, 2>},
      {"glUniform1i", ints<&F::glUniform1i, 2>},
      {"glVertexAttribDivisor", ints<&F::glVertexAttribDivisor, 2>},
      {"glDrawArrays", drawArrays},
      {"glSamplerParameteri", ints<&F::glSamplerParameteri, 3>},
      {"glTexParameteri", ints<&F::glTexParameteri, 3>},
      {"glBlendFuncSeparate", ints<&F::glBlendFuncSeparate, 4>},
      {"glDrawArraysInstanced", drawArraysInstanced},
      {"glFramebufferRenderbuffer", ints<&F::glFramebufferRenderbuffer, 4>},
      {"glRenderbufferStorage", ints<&F::glRenderbufferStorage, 4>},
      {"glScissor", ints<&F::glScissor, 4>},
      {"glViewport", ints<&F::glViewport, 4>},
      {"glFramebufferTexture2D", ints<&F::glFramebufferTexture2D, 5>},
      {"glDepthMask", depthMask},
      {"glColorMask", colorMask},
      {"glVertexAttrib4f", intFloats<&F::glVertexAttrib4f, 4>},
      {"glLineWidth", floats<&F::glLineWidth, 1>},
      {"glBlendColor", floats<&F::glBlendColor, 4>},
      {"glClearColor", floats<&F::glClearColor, 4>},
      {"glUniform1f", intFloats<&F::glUniform1f, 1>},
      {"glUniform2f", intFloats<&F::glUniform2f, 2>},
      {"glUniform3f", intFloats<&F::glUniform3f, 3>},
      {"glUniform4f", intFloats<&F::glUniform4f, 4>},
      {"glSamplerParameterf", twoIntsFloat<&F::glSamplerParameterf>},
      {"glTexParameterf", twoIntsFloat<&F::glTexParameterf>},
      {"glGetError", getError},
      {"glCreateProgram", unsignedResult<&F::glCreateProgram, 0>},
      {"glCreateShader", unsignedResult<&F::glCreateShader, 1>},
      {"glCheckFramebufferStatus", unsignedResult<&F::glCheckFramebufferStatus, 1>},
      {"glGenBuffers", generate<&F::glGenBuffers>},
      {"glDeleteBuffers", deleteBuffers},
      {"glGenFramebuffers", generate<&F::glGenFramebuffers>},
      {"glDeleteFramebuffers", remove<&F::glDeleteFramebuffers>},
      {"glGenRenderbuffers", generate<&F::glGenRenderbuffers>},
      {"glDeleteRenderbuffers", remove<&F::glDeleteRenderbuffers>},
      {"glGenSamplers", generate<&F::glGenSamplers>},
      {"glDeleteSamplers", remove<&F::glDeleteSamplers>},
      {"glGenTextures", generate<&F::glGenTextures>},
      {"glDeleteTextures", remove<&F::glDeleteTextures>},
      {"glGenVertexArrays", generate<&F::glGenVertexArrays>},
      {"glDeleteVertexArrays", deleteVertexArrays},
      {"glUniformMatrix3fv", uniformMatrix<&F::glUniformMatrix3fv, 9>},
      {"glUniform1fv", uniformFloats<&F::glUniform1fv, 1>},
      {"glUniform2fv", uniformFloats<&F::glUniform2fv, 2>},
      {"glUniform3fv", uniformFloats<&F::glUniform3fv, 3>},
      {"glUniform4fv", uniformFloats<&F::glUniform4fv, 4>},
      {"glUniform1iv", uniform1iv},
      {"glUniformMatrix2fv", uniformMatrix<&F::glUniformMatrix2fv, 4>},
      {"glUniformMatrix4fv", uniformMatrix<&F::glUniformMatrix4fv, 16>},
      {"glBufferData", bufferData},
      {"glBufferSubData", bufferSubData},
      {"glDrawElements", drawElements},
      {"glVertexAttribPointer", vertexAttribPointer},
      {"glShaderSource", shaderSource},
      {"glGetUniformLocation", location<&F::glGetUniformLocation>},
      {"glGetAttribLocation", location<&F::glGetAttribLocation>},
      {"glBindAttribLocation", bindAttribLocation},
      {"glGetIntegerv", query<GLint, &F::glGetIntegerv>},
      {"glGetFloatv", query<GLfloat, &F::glGetFloatv>},
      {"glGetShaderiv", objectParameter<&F::glGetShaderiv>},
      {"glGetProgramiv", objectParameter<&F::glGetProgramiv>},
      {"glGetShaderInfoLog", infoLog<&F::glGetShaderiv, &F::glGetShaderInfoLog>},
      {"glGetProgramInfoLog", infoLog<&F::glGetProgramiv, &F::glGetProgramInfoLog>},
      {"glGetShaderPrecisionFormat", shaderPrecisionFormat},
      {"glGetString", getString},
  };
  return methods;
}

}  // namespace tessaro::audio_engine::video
