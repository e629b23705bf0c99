/*
 * Cuts a preset's shader text into header and body, adapts its texture calls, lists the samplers
 * it declares and puts the parts into a pass template. The functions keep no state and return new
 * strings, so the views passed in need to live only for the call. The work is plain text search:
 * comments and nested GLSL syntax get no special treatment.
 */
#include "engine/video/visualizer/shaders/shader_text.h"

#include <algorithm>

namespace tessaro::audio_engine::video::bc {
namespace {

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

// `from` must not be empty: it would match at the same position without end. Matches do not
// overlap, so replacing "aa" with "b" in "aaa" gives "ba".
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string result;
  std::size_t position = 0;
  for (;;) {
    const auto found = text.find(from, position);
    if (found == std::string_view::npos) break;
    result.append(text.substr(position, found - position));
    result.append(to);
    position = found + from.size();
  }
  result.append(text.substr(position));
  return result;
}

std::string fillTemplate(std::string_view templateText, std::string_view precision, std::string_view header,
                         std::string_view body) {
  // The body goes in last, so a marker spelled inside it stays as it is.
  const auto filled =
      replaceAll(replaceAll(replaceAll(templateText, "@PRECISION@", precision), "@HEADER@", header), "@BODY@", body);
  std::size_t begin = 0;
  std::size_t end = filled.size();
  while (begin < end && isTrimmed(filled[begin])) ++begin;
  while (end > begin && isTrimmed(filled[end - 1])) --end;
  return filled.substr(begin, end - begin);
}

std::pair<std::string, std::string> splitShaderBody(std::string_view text) {
  // The marker has 11 characters, so a shorter text cannot hold it.
  const auto marker = text.size() > 10 ? text.find("shader_body") : std::string_view::npos;
  if (marker == std::string_view::npos) return {std::string(), std::string(text)};
  const auto rest = text.substr(marker);
  const auto open = rest.find('{');
  const auto close = rest.rfind('}');
  const std::size_t s = open == std::string_view::npos ? 0 : open + 1;
  const std::size_t e = close == std::string_view::npos ? 0 : close;
  // Ordering the bounds keeps the length from wrapping around when there is no closing brace and e
  // is 0. For "shader_body { ret = c; }" they are 13 and 23, which gives " ret = c; ".
  const auto from = std::min(s, e);
  const auto to = std::max(s, e);
  return {std::string(text.substr(0, marker)), std::string(rest.substr(from, to - from))};
}

std::string rewriteTextureCalls(std::string_view body) {
  // Longer names change too, as the match is on part of a word: texture2DLod becomes textureLod.
  return replaceAll(replaceAll(body, "texture2D", "texture"), "texture3D", "texture");
}

std::vector<std::string> findUserSamplers(std::string_view header) {
  // A plain scan with the results of iterating /uniform sampler2D sampler_(.+?);/ over the header:
  // at least one character, no line break, up to the first ";" after it.
  constexpr std::string_view prefix = "uniform sampler2D sampler_";
  std::vector<std::string> names;
  std::size_t position = 0;
  for (;;) {
    const auto found = header.find(prefix, position);
    if (found == std::string_view::npos) return names;
    const auto start = found + prefix.size();
    std::size_t end = std::string_view::npos;
    for (auto i = start; i < header.size(); ++i) {
      const char c = header[i];
      if (c == '\n' || c == '\r') break;
      // A ";" directly after the prefix does not end the name, because a name needs at least one
      // character.
      if (c == ';' && i > start) {
        end = i;
        break;
      }
    }
    if (end == std::string_view::npos) {
      // No name ended on this line; moving on by one character lets the search find the next
      // declaration.
      position = found + 1;
      continue;
    }
    names.emplace_back(header.substr(start, end - start));
    position = end + 1;
  }
}

}  // namespace tessaro::audio_engine::video::bc
