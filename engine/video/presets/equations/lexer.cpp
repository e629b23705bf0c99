/*
 * Splits equation text into numbers, names, quoted strings and punctuators, one token for each
 * call of next(). After whitespace is skipped, the first character decides the kind, and whatever
 * starts no number, name or string has to match the punctuator table. At the end of the text each
 * further call returns a token with only its position set, so asking again does no harm.
 */
#include "engine/video/presets/equations/lexer.h"

#include <locale.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace tessaro::audio_engine::video::bc {
namespace {

// Longer punctuators first: the first that matches wins.
constexpr std::array<std::string_view, 35> kPunctuators = {
    "===", "!==", "+=", "-=", "*=", "/=", "%=", "<=", ">=", "==", "!=", "&&", "||", "++", "--", "(", ")", "[",
    "]",   "{",   "}",  ";",  ",",  ".",  "?",  ":",  "=",  "+",  "-",  "*",  "/",  "%",  "<",  ">", "!"};

// Literals read the same whatever locale the host process has set.
locale_t cLocale() {
  // Made once on first use and kept for the life of the process. strtod_l takes it per call, so
  // the process-wide locale is left alone; under a locale with a decimal comma, plain strtod would
  // read 1.5 as 1.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool startsName(char c) { return isLetter(c) || c == '$' || c == '_'; }
bool continuesName(char c) { return startsName(c) || isDigit(c); }

}  // namespace

Token Lexer::next() {
  while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
  Token token;
  if (position_ >= text_.size()) {
    token.position = position_;
    return token;
  }
  const std::size_t start = position_;
  const char c = text_[start];
  // A point starts a number only with a digit right after it: .5 is one number, while the point in
  // a.x stays a punctuator.
  const bool pointNumber = c == '.' && start + 1 < text_.size() && isDigit(text_[start + 1]);
  if (isDigit(c) || pointNumber) {
    while (position_ < text_.size() && (isDigit(text_[position_]) || text_[position_] == '.')) ++position_;
    if (position_ < text_.size() && (text_[position_] == 'e' || text_[position_] == 'E')) {
      ++position_;
      if (position_ < text_.size() && (text_[position_] == '+' || text_[position_] == '-')) ++position_;
      while (position_ < text_.size() && isDigit(text_[position_])) ++position_;
    }
    token.kind = TokenKind::Number;
    token.text = std::string(text_.substr(start, position_ - start));
    // The longest prefix that reads as a number, as strtod takes it: 1.2.3 is 1.2, 1e is 1, and a
    // literal past a double's range is infinite.
    token.value = strtod_l(token.text.c_str(), nullptr, cLocale());
  } else if (startsName(c)) {
    while (position_ < text_.size() && continuesName(text_[position_])) ++position_;
    token.kind = TokenKind::Name;
    token.text = std::string(text_.substr(start, position_ - start));
  } else if (c == '"' || c == '\'') {
    const std::size_t close = text_.find(c, start + 1);
    // There are no escapes: a string ends at the next quote of the kind that opened it, or at the
    // end of the text when there is none.
    const std::size_t end = close == std::string_view::npos ? text_.size() : close;
    token.kind = TokenKind::String;
    token.text = std::string(text_.substr(start + 1, end - start - 1));
    position_ = close == std::string_view::npos ? text_.size() : close + 1;
  } else {
    for (const auto punctuator : kPunctuators) {
      if (text_.substr(start, punctuator.size()) == punctuator) {
        token.kind = TokenKind::Punct;
        token.text = std::string(punctuator);
        position_ = start + punctuator.size();
        break;
      }
    }
    // A lone & or | ends up here, as the table holds only the doubled forms.
    if (token.kind != TokenKind::Punct) throw std::runtime_error(std::string("unexpected character '") + c + "'");
  }
  token.position = position_;
  return token;
}

}  // namespace tessaro::audio_engine::video::bc
