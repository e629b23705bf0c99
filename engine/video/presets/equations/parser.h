#pragma once
// Reads an equation text into a syntax tree. Member names of `a` get their slots in the preset's
// variable table as they are met (they stay registered when parsing fails later). Errors are
// std::runtime_error with the language's own texts.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/video/presets/equations/lexer.h"
#include "engine/video/presets/equations/syntax_tree.h"
#include "engine/video/presets/equations/variable_table.h"

namespace tessaro::audio_engine::video::bc {

class Parser {
 public:
  // Nested constructs (and tree levels) an equation may have; deeper ones fail with
  // "the equation nests too deeply" instead of overflowing the stack.
  static constexpr std::int32_t kMaxDepth = 256;

  // Collects the declared locals of the whole text and reads the first token.
  Parser(std::string_view text, VariableTable& variables, SyntaxTree& tree);
  void parseProgram();

 private:
  class DepthGuard;

  void declareLocals(std::string_view text);
  void advance();
  void expect(const char* punctuator);
  std::int32_t add(Node node);

  std::int32_t parseStatement();
  std::int32_t parseDeclarationList();
  std::int32_t parseExpression();
  std::int32_t parseAssignment();
  std::int32_t parseBinary(int level);
  std::int32_t parseUnary();
  std::int32_t parsePrimary();
  std::int32_t parseCall(NodeKind kind, std::uint8_t function);
  bool assignable(std::int32_t node) const;

  Lexer lexer_;
  VariableTable& variables_;
  SyntaxTree& tree_;
  Token token_;
  std::unordered_map<std::string, std::int32_t> locals_;
  std::int32_t depth_ = 0;
};

}  // namespace tessaro::audio_engine::video::bc
