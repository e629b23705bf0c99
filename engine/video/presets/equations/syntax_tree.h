#pragma once
// The syntax tree of one equation text: nodes in one array, referred to by index (-1 for none).
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::video::bc {

enum class NodeKind : std::uint8_t {
  Number = 0,
  ObjectVar = 1,       // A = object slot
  Local = 2,           // A = local index
  BufferElement = 3,   // A = 1 for gmegabuf, 0 for megabuf; B = index expression
  Assign = 4,          // op = AssignOp; A = target; B = value
  Binary = 5,          // op = BinaryOp; A = left; B = right
  Logical = 6,         // op = 12 "&&", 13 "||"; A = left; B = right
  Conditional = 7,     // A = condition; B = if true; C = if false
  Unary = 8,           // op = 14 "-", 15 "+", 16 "!"; A = operand
  IncDec = 9,          // op = 17 "++", 18 "--"; A = target; B = 1 prefix, 0 postfix
  Call = 10,           // A = function identifier; list = arguments
  Sequence = 11,       // list = expressions of a comma expression
  ExprStatement = 12,  // A = expression
  Block = 13,          // list = statements
  For = 14,            // A = init, B = condition, C = step, D = body
  DoWhile = 15,        // A = body, B = condition
  If = 16,             // A = condition, B = then, C = else
};

// Assignment operators: 0 "=", 1 "+=", 2 "-=", 3 "*=", 4 "/=", 5 "%=".
// Binary operators: 1 "+", 2 "-", 3 "*", 4 "/", 5 "%", 6 "<", 7 ">", 8 "<=", 9 ">=", 10 "==", 11 "!=".
enum : std::uint8_t {
  kOpAnd = 12,
  kOpOr = 13,
  kOpNegate = 14,
  kOpPlus = 15,
  kOpNot = 16,
  kOpIncrement = 17,
  kOpDecrement = 18
};

struct Node {
  NodeKind kind = NodeKind::Number;
  std::uint8_t op = 0;
  std::int32_t a = -1, b = -1, c = -1, d = -1;
  double value = 0;
  std::vector<std::int32_t> list{};
  // Levels of nodes below and including this one; bounded so that the recursive compiler cannot
  // overflow the stack.
  std::int32_t depth = 1;
};

struct SyntaxTree {
  std::vector<Node> nodes;
  std::vector<std::int32_t> statements;
  std::int32_t localCount = 0;
  // One more than the highest object slot that any a. member uses.
  std::int32_t slotLimit = 0;
};

}  // namespace tessaro::audio_engine::video::bc
