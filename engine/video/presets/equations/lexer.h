#pragma once
// Reads the tokens of an equation text one at a time. There are no comments; a character that no
// token can start is an error.
#include <cstddef>
#include <string_view>

#include "engine/video/presets/equations/token.h"

namespace tessaro::audio_engine::video::bc {

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}
  // The token at the current position; throws std::runtime_error with "unexpected character 'c'".
  Token next();

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace tessaro::audio_engine::video::bc
