/*
 * Turns pictures and a track's analysis bytes into GL textures. The analysis path runs from disk
 * through a byte count check to three uploads, and when the check fails a set of one-texel
 * textures takes their place, so the caller gets usable texture names either way. Reading and
 * checking need no GL, so they can run ahead of the upload; the textures themselves need a current
 * context. The caller owns the returned names.
 */
#include <algorithm>
#include <optional>

#include "engine/core/system/files.h"
#include "engine/core/system/log.h"
#include "engine/video/gl/images/png_reader.h"
#include "engine/video/layers/scenes/lucid_layer.h"

namespace tessaro::audio_engine::video {
namespace {

// a x b x c, or none when it does not fit in 64 bits.
std::optional<std::uint64_t> product(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  // Both steps are checked, since a x b may already wrap before c comes in.
  std::uint64_t ab = 0;
  std::uint64_t abc = 0;
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return std::nullopt;
  return abc;
}

}  // namespace

LucidLayer::AnalysisFiles LucidLayer::AnalysisFiles::fromBytes(std::string spectrogram, std::string envelope,
                                                               std::string levels, std::int32_t columns,
                                                               std::int32_t rows) {
  AnalysisFiles files{std::move(spectrogram), std::move(envelope), std::move(levels), false};
  // Tested before the casts below, where a negative count would turn into a huge unsigned one.
  if (columns < 1 || rows < 1) return files;
  const auto c = static_cast<std::uint64_t>(columns);
  const auto r = static_cast<std::uint64_t>(rows);
  // With 2 columns and 1 row the spectrogram needs 256 x 2048 = 524288 bytes and the envelope 2 x
  // 2048 x 4 = 16384. The inner factors c * 128 and r * 2048 cannot wrap, as both counts come from
  // 32 bits.
  const auto spectrogramBytes = product(c * 128, r, 2048);
  const auto envelopeBytes = product(c, r * 2048, 4);
  files.valid = spectrogramBytes && envelopeBytes && files.spectrogram.size() == *spectrogramBytes &&
                files.envelope.size() == *envelopeBytes && files.levels.size() == 256;
  return files;
}

GLuint LucidLayer::loadImageTexture(const GlFunctions& gl, const std::filesystem::path& path, bool sRGB,
                                    bool flipRows, bool nearest) {
  if (path.empty()) return 0;
  std::string error;
  auto image = readPngFile(path, error);
  if (!image) {
    core::log(core::LogLevel::warning, "lucid: " + core::pathToUtf8(path) + ": " + error);
    return 0;
  }
  if (flipRows) {
    const std::size_t rowBytes = std::size_t(image->width) * 4;
    // Swaps rows from the outside in: with 5 rows, 0 with 4 and 1 with 3, while the middle one
    // stays.
    for (std::int32_t i = 0; i < image->height / 2; ++i) {
      std::swap_ranges(image->pixels.begin() + std::ptrdiff_t(i * rowBytes),
                       image->pixels.begin() + std::ptrdiff_t((i + 1) * rowBytes),
                       image->pixels.begin() + std::ptrdiff_t((image->height - 1 - i) * rowBytes));
    }
  }
  GLuint texture = 0;
  gl.glGenTextures(1, &texture);
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, sRGB ? GL_SRGB8_ALPHA8 : GL_RGBA8, image->width, image->height, 0, GL_RGBA,
                  GL_UNSIGNED_BYTE, image->pixels.data());
  // The minifying filter below reads mip levels, so without this call the texture would be
  // incomplete. The nearest flag changes magnification alone.
  gl.glGenerateMipmap(GL_TEXTURE_2D);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return texture;
}

std::shared_ptr<const LucidLayer::AnalysisFiles> LucidLayer::loadAnalysisFiles(const std::string& trackKey,
                                                                               const LucidAnalysis& entry) {
  // The result is not null even when the check fails; callers have to look at valid.
  auto files = std::make_shared<AnalysisFiles>(AnalysisFiles::fromBytes(
      core::readFileOrEmpty(entry.spectrogram), core::readFileOrEmpty(entry.envelope),
      core::readFileOrEmpty(entry.levels), entry.columns, entry.rows));
  if (!files->valid) {
    core::log(core::LogLevel::warning,
              "lucid: the analysis of track " + trackKey + " has the wrong size; it draws without");
  }
  return files;
}

GLuint LucidLayer::uploadAnalysisTexture(const GlFunctions& gl, const std::string& bytes, int width, int height,
                                         int channels) {
  // A channel count other than 1 or 2 is taken as four.
  const GLenum internal = channels == 1 ? GL_R8 : channels == 2 ? GL_RG8 : GL_RGBA8;
  const GLenum format = channels == 1 ? GL_RED : channels == 2 ? GL_RG : GL_RGBA;
  GLuint texture = 0;
  gl.glGenTextures(1, &texture);
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  // Rows of one- or two-byte texels need not end on a multiple of four bytes, which GL assumes by
  // default. The default is put back after the upload.
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), width, height, 0, format, GL_UNSIGNED_BYTE,
                  bytes.data());
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return texture;
}

LucidLayer::AnalysisTextures LucidLayer::makeAnalysisTextures(const GlFunctions& gl, const std::string& trackKey,
                                                              const LucidAnalysis& entry,
                                                              std::shared_ptr<const AnalysisFiles> files) {
  if (!files) files = loadAnalysisFiles(trackKey, entry);
  // Files handed in by the caller may be invalid too, so this test covers both sources.
  if (!files->valid) return makeFallbackAnalysisTextures(gl);
  AnalysisTextures textures;
  textures.spectrogram = uploadAnalysisTexture(gl, files->spectrogram, entry.columns * 128, entry.rows * 2048, 1);
  textures.envelope = uploadAnalysisTexture(gl, files->envelope, entry.columns, entry.rows * 2048, 4);
  textures.levels = uploadAnalysisTexture(gl, files->levels, 128, 1, 2);
  textures.rate = entry.rate;
  textures.frames = entry.frames;
  textures.blocks = entry.columns;
  textures.rows = entry.rows;
  return textures;
}

LucidLayer::AnalysisTextures LucidLayer::makeFallbackAnalysisTextures(const GlFunctions& gl) {
  AnalysisTextures textures;
  textures.spectrogram = uploadAnalysisTexture(gl, std::string(1, '\0'), 1, 1, 1);
  textures.envelope = uploadAnalysisTexture(gl, std::string(4, '\0'), 1, 1, 4);
  // The length is given because the text starts with a zero byte, where a plain C string would
  // end.
  textures.levels = uploadAnalysisTexture(gl, std::string("\0\xff", 2), 1, 1, 2);
  return textures;
}

void LucidLayer::deleteAnalysisTextures(const GlFunctions& gl, AnalysisTextures& textures) {
  const GLuint names[3] = {textures.spectrogram, textures.envelope, textures.levels};
  gl.glDeleteTextures(3, names);
  // Clears the names as well, so a second call deletes just zeros, which GL ignores.
  textures = {};
}

}  // namespace tessaro::audio_engine::video
