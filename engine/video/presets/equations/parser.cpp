/*
 * Turns equation text into a SyntaxTree by recursive descent with one token of lookahead. The
 * constructor scans the whole text for var names and loads the first token; parseProgram goes on
 * from there and appends the top-level statements to the tree. The parse methods call down from
 * statement through expression, assignment, binary levels and unary to primary, and hand back
 * indices of nodes that add() appended, so children stand in the vector before their parents.
 * Syntax errors are thrown as std::runtime_error and leave the tree partly filled.
 */
#include "engine/video/presets/equations/parser.h"

#include <algorithm>
#include <stdexcept>

#include "engine/video/presets/equations/builtin_functions.h"

namespace tessaro::audio_engine::video::bc {
namespace {

[[noreturn]] void tooDeep() { throw std::runtime_error("the equation nests too deeply"); }

struct BinaryOperator {
  const char* text;
  NodeKind kind;
  std::uint8_t op;
};

// Lowest precedence first; each level is left-associative.
const std::vector<std::vector<BinaryOperator>>& binaryLevels() {
  // == and === share a number, and so do != and !==, because every value is a double and there are
  // no types for the strict forms to tell apart.
  static const std::vector<std::vector<BinaryOperator>> levels = {
      {{"||", NodeKind::Logical, kOpOr}},
      {{"&&", NodeKind::Logical, kOpAnd}},
      {{"==", NodeKind::Binary, 10},
       {"===", NodeKind::Binary, 10},
       {"!=", NodeKind::Binary, 11},
       {"!==", NodeKind::Binary, 11}},
      {{"<", NodeKind::Binary, 6},
       {">", NodeKind::Binary, 7},
       {"<=", NodeKind::Binary, 8},
       {">=", NodeKind::Binary, 9}},
      {{"+", NodeKind::Binary, 1}, {"-", NodeKind::Binary, 2}},
      {{"*", NodeKind::Binary, 3}, {"/", NodeKind::Binary, 4}, {"%", NodeKind::Binary, 5}},
  };
  return levels;
}

// The result becomes the op of the Assign node: 0 for plain =, and 1 to 5 for += -= *= /= %=, the
// same numbers that binaryLevels gives + - * / %. -1 means the token is no assignment.
std::int32_t assignOperator(const Token& token) {
  if (token.kind != TokenKind::Punct) return -1;
  static const char* const kOperators[] = {"=", "+=", "-=", "*=", "/=", "%="};
  for (std::int32_t i = 0; i < 6; ++i) {
    if (token.text == kOperators[i]) return i;
  }
  return -1;
}

}  // namespace

// Bounds the parser's own recursion, so that deeply nested text ends in an error and not in a
// stack overflow. The destructor gives the level back on each way out of the scope.
class Parser::DepthGuard {
 public:
  explicit DepthGuard(std::int32_t& depth) : depth_(depth) {
    if (++depth_ > kMaxDepth) tooDeep();
  }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  std::int32_t& depth_;
};

// The lexer keeps only a view of the text, which therefore has to outlive the parser. Locals are
// collected before any parsing because a var name is known in the whole text, even above its
// declaration. That scan reads every token, so a character the lexer rejects throws here.
Parser::Parser(std::string_view text, VariableTable& variables, SyntaxTree& tree)
    : lexer_(text), variables_(variables), tree_(tree) {
  declareLocals(text);
  advance();
}

// Numbers the locals in order of first declaration. In var i = max(1, 2), j; the word var arms the
// scan and i becomes 0, the comma inside the parentheses is at depth 1 and does nothing, and the
// comma at depth 0 arms it again so that j becomes 1. The semicolon ends the list, so later commas
// declare nothing.
void Parser::declareLocals(std::string_view text) {
  Lexer scan(text);
  bool armed = false;
  bool inVar = false;
  int depth = 0;
  for (Token token = scan.next(); token.kind != TokenKind::End; token = scan.next()) {
    if (token.isName("var")) {
      armed = true;
      depth = 0;
      inVar = true;
      continue;
    }
    if (armed && depth == 0 && token.kind == TokenKind::Name) {
      // A name declared twice keeps its first number and is counted once, which keeps localCount
      // equal to the number of locals.
      if (locals_.emplace(token.text, static_cast<std::int32_t>(locals_.size())).second) ++tree_.localCount;
      armed = false;
      continue;
    }
    if (token.kind != TokenKind::Punct) continue;
    if (token.text == "(" || token.text == "[" || token.text == "{") ++depth;
    if (token.text == ")" || token.text == "]" || token.text == "}") --depth;
    if (!armed && token.text == "," && depth == 0 && inVar) armed = true;
    if (token.text == ";") inVar = false;
  }
}

void Parser::advance() { token_ = lexer_.next(); }

void Parser::expect(const char* punctuator) {
  if (!token_.isPunct(punctuator)) {
    throw std::runtime_error(std::string("expected '") + punctuator + "', found '" + token_.text + "'");
  }
  advance();
}

// A node's depth is one more than that of its deepest child, read from children already in the
// tree. The tests leave out fields that hold no node index: the function id of a call, the slot of
// a variable, the buffer selector of BufferElement and the prefix flag of IncDec. A negative field
// means an absent child.
std::int32_t Parser::add(Node node) {
  std::int32_t below = 0;
  for (const auto child : {node.a, node.b, node.c, node.d}) {
    if (child >= 0 && node.kind != NodeKind::Call && node.kind > NodeKind::Local &&
        !(node.kind == NodeKind::BufferElement && child == node.a) &&
        !(node.kind == NodeKind::IncDec && child == node.b)) {
      below = std::max(below, tree_.nodes[static_cast<std::size_t>(child)].depth);
    }
  }
  for (const auto child : node.list) below = std::max(below, tree_.nodes[static_cast<std::size_t>(child)].depth);
  node.depth = below + 1;
  // DepthGuard cannot catch this case: 1 + 1 + 1 and so on is built by the loop in parseBinary
  // without deeper recursion, yet each + makes the tree one level higher.
  if (node.depth > kMaxDepth) tooDeep();
  tree_.nodes.push_back(std::move(node));
  return static_cast<std::int32_t>(tree_.nodes.size() - 1);
}

void Parser::parseProgram() {
  while (token_.kind != TokenKind::End) {
    const auto statement = parseStatement();
    if (statement >= 0) tree_.statements.push_back(statement);
  }
}

// Returns -1 for an empty statement. Programs and blocks leave it out, while loops and branches
// keep it as a body with nothing to run.
std::int32_t Parser::parseStatement() {
  DepthGuard guard(depth_);
  if (token_.isPunct(";")) {
    advance();
    return -1;
  }
  if (token_.isPunct("{")) {
    advance();
    Node block{.kind = NodeKind::Block};
    // A block without its closing brace still ends: at the end of the text parseStatement gets
    // down to parsePrimary, which throws.
    while (!token_.isPunct("}")) {
      const auto statement = parseStatement();
      if (statement >= 0) block.list.push_back(statement);
    }
    advance();
    return add(std::move(block));
  }
  if (token_.isName("var")) {
    advance();
    const auto list = parseDeclarationList();
    if (token_.isPunct(";")) advance();
    return list;
  }
  if (token_.isName("for")) {
    advance();
    expect("(");
    Node loop{.kind = NodeKind::For};
    if (token_.isName("var")) {
      advance();
      loop.a = parseDeclarationList();
    } else if (!token_.isPunct(";")) {
      loop.a = add(Node{.kind = NodeKind::ExprStatement, .a = parseExpression()});
    }
    expect(";");
    if (!token_.isPunct(";")) loop.b = parseExpression();
    expect(";");
    if (!token_.isPunct(")")) loop.c = parseExpression();
    expect(")");
    loop.d = parseStatement();
    return add(std::move(loop));
  }
  if (token_.isName("do")) {
    advance();
    Node loop{.kind = NodeKind::DoWhile};
    loop.a = parseStatement();
    if (!token_.isName("while")) throw std::runtime_error("expected 'while'");
    advance();
    expect("(");
    loop.b = parseExpression();
    expect(")");
    if (token_.isPunct(";")) advance();
    return add(std::move(loop));
  }
  if (token_.isName("if")) {
    advance();
    expect("(");
    Node branch{.kind = NodeKind::If};
    branch.a = parseExpression();
    expect(")");
    branch.b = parseStatement();
    // The innermost open if takes the else, since its parseStatement call sees the token first.
    if (token_.isName("else")) {
      advance();
      branch.c = parseStatement();
    }
    return add(std::move(branch));
  }
  const auto expression = parseExpression();
  // The semicolon is optional, so a.x = 1 a.y = 2 reads as two statements.
  if (token_.isPunct(";")) advance();
  return add(Node{.kind = NodeKind::ExprStatement, .a = expression});
}

std::int32_t Parser::parseDeclarationList() {
  Node block{.kind = NodeKind::Block};
  for (;;) {
    if (token_.kind != TokenKind::Name) throw std::runtime_error("expected a variable name");
    const auto found = locals_.find(token_.text);
    // The text of the map lookup that the language's reference implementation fails with.
    if (found == locals_.end()) throw std::runtime_error("invalid unordered_map<K, T> key");
    advance();
    if (token_.isPunct("=")) {
      advance();
      const auto target = add(Node{.kind = NodeKind::Local, .a = found->second});
      // parseAssignment and not parseExpression, because a comma here starts the next declaration.
      // A name without = adds no node, so a plain var x; gives an empty block.
      const auto value = parseAssignment();
      const auto assign = add(Node{.kind = NodeKind::Assign, .op = 0, .a = target, .b = value});
      block.list.push_back(add(Node{.kind = NodeKind::ExprStatement, .a = assign}));
    }
    if (!token_.isPunct(",")) break;
    advance();
  }
  return add(std::move(block));
}

std::int32_t Parser::parseExpression() {
  const auto first = parseAssignment();
  if (!token_.isPunct(",")) return first;
  Node sequence{.kind = NodeKind::Sequence};
  sequence.list.push_back(first);
  while (token_.isPunct(",")) {
    advance();
    sequence.list.push_back(parseAssignment());
  }
  return add(std::move(sequence));
}

std::int32_t Parser::parseAssignment() {
  DepthGuard guard(depth_);
  // The left side is read as an ordinary expression before it is known to be a target, and
  // assignable() judges it afterwards. So 1 + a.x = 2 is refused, while (a.x) = 2 passes, as
  // parentheses leave no node behind.
  auto left = parseBinary(0);
  if (token_.isPunct("?")) {
    advance();
    const auto ifTrue = parseAssignment();
    expect(":");
    const auto ifFalse = parseAssignment();
    left = add(Node{.kind = NodeKind::Conditional, .a = left, .b = ifTrue, .c = ifFalse});
  }
  const auto op = assignOperator(token_);
  if (op < 0) return left;
  if (!assignable(left)) throw std::runtime_error("invalid assignment target");
  advance();
  // The recursion makes assignment right-associative: a.x = a.y = 3 stores 3 in a.y first and then
  // in a.x.
  const auto value = parseAssignment();
  return add(Node{.kind = NodeKind::Assign, .op = static_cast<std::uint8_t>(op), .a = left, .b = value});
}

std::int32_t Parser::parseBinary(int level) {
  const auto& levels = binaryLevels();
  if (level == static_cast<int>(levels.size())) return parseUnary();
  auto left = parseBinary(level + 1);
  for (;;) {
    const BinaryOperator* match = nullptr;
    if (token_.kind == TokenKind::Punct) {
      for (const auto& candidate : levels[static_cast<std::size_t>(level)]) {
        if (token_.text == candidate.text) match = &candidate;
      }
    }
    if (!match) return left;
    advance();
    // The right side is read one level up, which leaves further operators of this level to the
    // loop: 10 - 4 - 3 becomes (10 - 4) - 3, which is 3. Reading it at the same level would give
    // 10 - (4 - 3), which is 9.
    const auto right = parseBinary(level + 1);
    left = add(Node{.kind = match->kind, .op = match->op, .a = left, .b = right});
  }
}

std::int32_t Parser::parseUnary() {
  if (token_.isPunct("++") || token_.isPunct("--")) {
    DepthGuard guard(depth_);
    const std::uint8_t op = token_.text == "++" ? kOpIncrement : kOpDecrement;
    advance();
    const auto target = parseUnary();
    if (!assignable(target)) throw std::runtime_error("invalid ++/-- target");
    return add(Node{.kind = NodeKind::IncDec, .op = op, .a = target, .b = 1});
  }
  if (token_.isPunct("-") || token_.isPunct("+") || token_.isPunct("!")) {
    // Prefix operators need a guard of their own, because a chain such as !!!!x recurses here
    // without passing through parseAssignment.
    DepthGuard guard(depth_);
    const std::uint8_t op = token_.text == "-" ? kOpNegate : token_.text == "+" ? kOpPlus : kOpNot;
    advance();
    const auto operand = parseUnary();
    return add(Node{.kind = NodeKind::Unary, .op = op, .a = operand});
  }
  const auto primary = parsePrimary();
  if (token_.isPunct("++") || token_.isPunct("--")) {
    const std::uint8_t op = token_.text == "++" ? kOpIncrement : kOpDecrement;
    if (!assignable(primary)) throw std::runtime_error("invalid ++/-- target");
    advance();
    // b tells the two forms apart: 1 for prefix, 0 for postfix.
    return add(Node{.kind = NodeKind::IncDec, .op = op, .a = primary, .b = 0});
  }
  return primary;
}

std::int32_t Parser::parsePrimary() {
  if (token_.kind == TokenKind::Number) {
    const double value = token_.value;
    advance();
    return add(Node{.kind = NodeKind::Number, .value = value});
  }
  if (token_.isPunct("(")) {
    advance();
    const auto inner = parseExpression();
    expect(")");
    return inner;
  }
  // Tested before the locals, so the name a in an expression means the object even when a var has
  // that name too.
  if (token_.isName("a")) {
    advance();
    std::string member;
    if (token_.isPunct(".")) {
      advance();
      member = token_.text;
      advance();
    } else {
      if (!token_.isPunct("[")) expect("[");
      advance();
      if (token_.kind != TokenKind::String) throw std::runtime_error("a[...] with a computed key");
      member = token_.text;
      advance();
      expect("]");
    }
    if (member == "megabuf" || member == "gmegabuf") {
      expect("[");
      const auto index = parseExpression();
      expect("]");
      return add(Node{.kind = NodeKind::BufferElement, .a = member == "gmegabuf" ? 1 : 0, .b = index});
    }
    const auto slot = variables_.slotOf(member);
    // slotLimit is one past the highest slot used, so slot 11 makes it at least 12. Program::run
    // grows the object to this size and then reads and writes slots without a size test.
    tree_.slotLimit = std::max(tree_.slotLimit, slot + 1);
    return add(Node{.kind = NodeKind::ObjectVar, .a = slot});
  }
  if (token_.isName("Math")) {
    advance();
    expect(".");
    const auto function = mathFunctionId(token_.text);
    if (!function) throw std::runtime_error("Math." + token_.text + " is not supported");
    advance();
    return parseCall(NodeKind::Call, *function);
  }
  if (token_.kind == TokenKind::Name) {
    const std::string name = token_.text;
    advance();
    if (token_.isPunct("(")) {
      const auto function = plainFunctionId(name);
      if (!function) throw std::runtime_error("the function " + name + " is not supported");
      return parseCall(NodeKind::Call, *function);
    }
    const auto local = locals_.find(name);
    if (local == locals_.end()) throw std::runtime_error("the global " + name + " is not supported");
    return add(Node{.kind = NodeKind::Local, .a = local->second});
  }
  throw std::runtime_error("unexpected '" + token_.text + "'");
}

std::int32_t Parser::parseCall(NodeKind kind, std::uint8_t function) {
  expect("(");
  Node call{.kind = kind, .a = function};
  while (!token_.isPunct(")")) {
    // Each argument is read with parseAssignment, since parseExpression would join f(1, 2) into
    // one Sequence. An unclosed call ends with the throw in parsePrimary at the end of the text.
    call.list.push_back(parseAssignment());
    if (token_.isPunct(",")) advance();
  }
  advance();
  return add(std::move(call));
}

// Looks at the finished node and not at tokens, so the node has to be in the tree already.
bool Parser::assignable(std::int32_t node) const {
  const auto kind = tree_.nodes[static_cast<std::size_t>(node)].kind;
  return kind == NodeKind::ObjectVar || kind == NodeKind::Local || kind == NodeKind::BufferElement;
}

}  // namespace tessaro::audio_engine::video::bc
