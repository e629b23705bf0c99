// VideoGl's pixel transfers: before GL is handed JavaScript memory, the bytes GL will touch for the
// size, format and type under the current pack or unpack state are worked out, and a short array
// is refused, so that no array can be overrun; offsets and sizes that a driver would mishandle are
// refused with a GL error (transfer_bounds.h).
#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <string>

#include "engine/video/js/js_arguments.h"
#include "engine/video/js/transfer_bounds.h"
#include "engine/video/js/video_gl.h"

namespace tessaro::audio_engine::video {
namespace {

using Info = Napi::CallbackInfo;

enum class Direction { upload, readback };

// The bytes GL touches from the start of the pixels, known for the formats and types of the tables.
struct ImageSize {
  bool known = false;
  bool inBuffer = false;  // the pixels are in a bound pixel buffer, not in JavaScript memory
  std::uint64_t bytes = 0;

  // What the call moves between memory and GL: nothing for a texture image given no pixels.
  std::uint64_t movedWith(const js::ByteView& view) const { return view.data != nullptr || inBuffer ? bytes : 0; }
};

std::uint64_t components(GLenum format) {
  switch (format) {
    case GL_DEPTH_COMPONENT:
    case GL_RED:
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_DEPTH_STENCIL:
    case GL_RED_INTEGER: return 1;
    case GL_LUMINANCE_ALPHA:
    case GL_RG:
    case GL_RG_INTEGER: return 2;
    case GL_RGB:
    case GL_RGB_INTEGER: return 3;
    case GL_RGBA:
    case GL_RGBA_INTEGER: return 4;
    default: return 0;
  }
}

std::uint64_t bytesPerPixel(GLenum type, std::uint64_t count) {
  switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE: return count;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT:
    case GL_HALF_FLOAT_OES: return 2 * count;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT: return 4 * count;
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_5_6_5: return 2;
    case GL_UNSIGNED_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_24_8:
    case GL_UNSIGNED_INT_10F_11F_11F_REV:
    case GL_UNSIGNED_INT_5_9_9_9_REV: return 4;
    case GL_FLOAT_32_UNSIGNED_INT_24_8_REV: return 8;
    default: return 0;
  }
}

ImageSize imageByteSize(VideoGl& self, Direction direction, GLsizei width, GLsizei height, GLsizei depth,
                        GLenum format, GLenum type) {
  const GlFunctions& gl = self.gl();
  const bool upload = direction == Direction::upload;
  GLint buffer = 0;
  gl.glGetIntegerv(upload ? GL_PIXEL_UNPACK_BUFFER_BINDING : GL_PIXEL_PACK_BUFFER_BINDING, &buffer);
  const bool inBuffer = buffer != 0;
  const std::uint64_t count = components(format);
  const std::uint64_t pixelBytes = count == 0 ? 0 : bytesPerPixel(type, count);
  if (pixelBytes == 0) return {false, inBuffer};
  if (width <= 0 || height <= 0 || depth <= 0) return {true, inBuffer};

  auto read = [&](GLenum name) {
    GLint value = 0;
    gl.glGetIntegerv(name, &value);
    return static_cast<std::uint64_t>(std::max(value, 0));
  };
  const std::uint64_t alignment = std::max<std::uint64_t>(read(upload ? GL_UNPACK_ALIGNMENT : GL_PACK_ALIGNMENT), 1);
  const std::uint64_t rowLength = read(upload ? GL_UNPACK_ROW_LENGTH : GL_PACK_ROW_LENGTH);
  const std::uint64_t skipRows = read(upload ? GL_UNPACK_SKIP_ROWS : GL_PACK_SKIP_ROWS);
  const std::uint64_t skipPixels = read(upload ? GL_UNPACK_SKIP_PIXELS : GL_PACK_SKIP_PIXELS);
  const std::uint64_t imageHeight = upload ? read(GL_UNPACK_IMAGE_HEIGHT) : 0;
  const std::uint64_t skipImages = upload ? read(GL_UNPACK_SKIP_IMAGES) : 0;

  // In 128 bits: sizes near the 32-bit limits overflow 64 bits, and a wrapped size would let a short
  // array through.
  using Wide = unsigned __int128;
  const auto w = static_cast<Wide>(width);
  const auto h = static_cast<Wide>(height);
  const auto d = static_cast<Wide>(depth);
  const Wide rowPixels = rowLength > 0 ? rowLength : w;
  const Wide stride = (rowPixels * pixelBytes + alignment - 1) / alignment * alignment;
  const Wide imageRows = imageHeight > 0 ? imageHeight : h;
  const Wide rows = imageRows * (skipImages + d - 1) + skipRows + h - 1;
  const Wide bytes = rows * stride + (skipPixels + w) * pixelBytes;
  const Wide most = std::numeric_limits<std::uint64_t>::max();
  return {true, inBuffer, static_cast<std::uint64_t>(bytes < most ? bytes : most)};
}

// Refuses what would let GL touch memory the array does not hold: a short array, and one whose
// size cannot be worked out because the format or type is unknown. A view without data is left to
// the caller, and one given while a pixel buffer is bound is taken by GL as an offset into it.
void checkPixelBytes(const Info& info, const char* name, const js::ByteView& view, const ImageSize& size,
                     GLenum format, GLenum type) {
  if (view.data == nullptr || size.inBuffer) return;
  if (!size.known) {
    char text[160];
    std::snprintf(text, sizeof text, "%s: the pixel format 0x%04X with type 0x%04X is not known, so the array "
                  "cannot be checked", name, format, type);
    throw Napi::RangeError::New(info.Env(), text);
  }
  if (size.bytes > view.bytes) {
    throw Napi::RangeError::New(info.Env(), std::string(name) + ": the array holds " + std::to_string(view.bytes) +
                                                " bytes, the pixels need " + std::to_string(size.bytes));
  }
}

// GL must never read from or write to a missing pointer: without a pixel buffer, pixels to transfer
// need an array.
void requireData(const Info& info, const char* name, const js::ByteView& view, const ImageSize& size) {
  if (view.data != nullptr || size.inBuffer) return;
  if (size.known && size.bytes == 0) return;
  throw Napi::TypeError::New(info.Env(), std::string(name) + ": the pixels need an array with data");
}

// The binding's own checks of where the pixels go and of the bytes they span, before GL is called.
bool reachesGl(VideoGl& self, GLenum placement, std::uint64_t moved) {
  return self.passes(placement) && self.passes(js::checkImageBytes(moved));
}

Napi::Value texImage2D(VideoGl& self, const Info& info) {
  const GLenum target = js::toLow32(info[0]);
  const GLint level = js::toInt32(info[1]);
  const GLint internalFormat = js::toInt32(info[2]);
  const GLsizei width = js::toInt32(info[3]);
  const GLsizei height = js::toInt32(info[4]);
  const GLint border = js::toInt32(info[5]);
  const GLenum format = js::toLow32(info[6]);
  const GLenum type = js::toLow32(info[7]);
  const js::ByteView view = info.Length() >= 9 ? js::toByteView(info[8]) : js::ByteView{};
  const ImageSize size = imageByteSize(self, Direction::upload, width, height, 1, format, type);
  checkPixelBytes(info, "texImage2D", view, size, format, type);
  if (reachesGl(self, js::checkTextureSize(self.gl(), false, target, level, width, height, 1), size.movedWith(view))) {
    self.gl().glTexImage2D(target, level, internalFormat, width, height, border, format, type, view.data);
  }
  return info.Env().Undefined();
}

Napi::Value texImage3D(VideoGl& self, const Info& info) {
  const GLenum target = js::toLow32(info[0]);
  const GLint level = js::toInt32(info[1]);
  const GLint internalFormat = js::toInt32(info[2]);
  const GLsizei width = js::toInt32(info[3]);
  const GLsizei height = js::toInt32(info[4]);
  const GLsizei depth = js::toInt32(info[5]);
  const GLint border = js::toInt32(info[6]);
  const GLenum format = js::toLow32(info[7]);
  const GLenum type = js::toLow32(info[8]);
  const js::ByteView view = info.Length() >= 10 ? js::toByteView(info[9]) : js::ByteView{};
  const ImageSize size = imageByteSize(self, Direction::upload, width, height, depth, format, type);
  checkPixelBytes(info, "texImage3D", view, size, format, type);
  if (reachesGl(self, js::checkTextureSize(self.gl(), true, target, level, width, height, depth),
                size.movedWith(view))) {
    self.gl().glTexImage3D(target, level, internalFormat, width, height, depth, border, format, type, view.data);
  }
  return info.Env().Undefined();
}

Napi::Value texSubImage2D(VideoGl& self, const Info& info) {
  const GLenum target = js::toLow32(info[0]);
  const GLint level = js::toInt32(info[1]);
  const GLint xoffset = js::toInt32(info[2]);
  const GLint yoffset = js::toInt32(info[3]);
  const GLsizei width = js::toInt32(info[4]);
  const GLsizei height = js::toInt32(info[5]);
  const GLenum format = js::toLow32(info[6]);
  const GLenum type = js::toLow32(info[7]);
  const js::ByteView view = js::toByteView(info[8]);
  const ImageSize size = imageByteSize(self, Direction::upload, width, height, 1, format, type);
  checkPixelBytes(info, "texSubImage2D", view, size, format, type);
  requireData(info, "texSubImage2D", view, size);
  if (reachesGl(self, js::checkRegion(xoffset, yoffset, width, height), size.movedWith(view))) {
    self.gl().glTexSubImage2D(target, level, xoffset, yoffset, width, height, format, type, view.data);
  }
  return info.Env().Undefined();
}

Napi::Value readPixels(VideoGl& self, const Info& info) {
  const GLint x = js::toInt32(info[0]);
  const GLint y = js::toInt32(info[1]);
  const GLsizei width = js::toInt32(info[2]);
  const GLsizei height = js::toInt32(info[3]);
  const GLenum format = js::toLow32(info[4]);
  const GLenum type = js::toLow32(info[5]);
  const ImageSize size = imageByteSize(self, Direction::readback, width, height, 1, format, type);
  void* destination = nullptr;
  if (info[6].IsNumber()) {
    // A number is an offset into the pixel-pack buffer; without one GL would write to it as an address.
    if (!size.inBuffer) {
      throw Napi::TypeError::New(info.Env(), "readPixels: a number as destination needs a bound pixel pack buffer");
    }
    destination = reinterpret_cast<void*>(static_cast<std::intptr_t>(js::toInt64(info[6])));
  } else {
    const js::ByteView view = js::toByteView(info[6]);
    checkPixelBytes(info, "readPixels", view, size, format, type);
    requireData(info, "readPixels", view, size);
    destination = view.data;
  }
  // GL clips the rest to the framebuffer and leaves the bytes of pixels outside it alone.
  if (reachesGl(self, js::checkRegion(x, y, width, height), size.bytes)) {
    self.gl().glReadPixels(x, y, width, height, format, type, destination);
  }
  return info.Env().Undefined();
}

}  // namespace

const std::vector<VideoGl::MethodEntry>& videoGlPixelMethods() {
  static const std::vector<VideoGl::MethodEntry> methods = {
      {"glTexImage2D", texImage2D},
      {"glTexImage3D", texImage3D},
      {"glTexSubImage2D", texSubImage2D},
      {"glReadPixels", readPixels},
  };
  return methods;
}

}  // namespace tessaro::audio_engine::video
