// Colour texts through the video layers' CSS colour parser. An accepted colour has channels of 0 to
// 255 and an alpha of 0 to 1; the parse ignores ASCII case and surrounding blanks.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/video/gl/images/css_color.h"

using tessaro::audio_engine::video::CssColor;
using tessaro::audio_engine::video::parseCssColor;

namespace {

bool same(const std::optional<CssColor>& a, const std::optional<CssColor>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->r == b->r && a->g == b->g && a->b == b->b && a->alpha == b->alpha);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto colour = parseCssColor(text);
  if (colour) {
    for (int channel : {colour->r, colour->g, colour->b}) {
      if (channel < 0 || channel > 255) std::abort();
    }
    if (!(colour->alpha >= 0 && colour->alpha <= 1)) std::abort();
  }
  std::string upper = text;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (!same(colour, parseCssColor(upper))) std::abort();
  if (!same(colour, parseCssColor(" \n" + text + "\t "))) std::abort();
  return 0;
}
