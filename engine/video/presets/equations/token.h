#pragma once
// One token of an equation text.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tessaro::audio_engine::video::bc {

enum class TokenKind : std::uint8_t { End = 0, Number = 1, Name = 2, String = 3, Punct = 4 };

struct Token {
  TokenKind kind = TokenKind::End;
  // A string's characters between the quotes; empty for End.
  std::string text;
  double value = 0;
  // Where the next token starts.
  std::size_t position = 0;

  bool is(TokenKind k, const char* t) const { return kind == k && text == t; }
  bool isPunct(const char* t) const { return is(TokenKind::Punct, t); }
  bool isName(const char* t) const { return is(TokenKind::Name, t); }
};

}  // namespace tessaro::audio_engine::video::bc
