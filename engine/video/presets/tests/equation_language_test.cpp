/*
 * Checks the equation language at three levels: tokens from the Lexer, trees from the Parser, and
 * instructions or results from compileProgram. The grammar tests walk a tree by index from its
 * statements down, and most use ASSERT on a node's kind before following its children. Error tests
 * compare whole messages, so a changed wording fails them. Tests that need to compile several
 * texts or run one use EquationFixture, whose table collects names across all texts compiled
 * through it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/video/presets/equations/lexer.h"
#include "engine/video/presets/equations/parser.h"
#include "engine/video/presets/equations/program.h"
#include "engine/video/presets/tests/equation_fixture.h"

namespace bc = tessaro::audio_engine::video::bc;
using bc::NodeKind;
using bc::Opcode;

namespace {

// Parser errors leave as exceptions, so a text that should fail goes through the fixture's errorOf
// instead. The table belongs to the caller and keeps its names from one parse to the next.
bc::SyntaxTree parse(std::string_view text, bc::VariableTable& table) {
  bc::SyntaxTree tree;
  bc::Parser parser(text, table, tree);
  parser.parseProgram();
  return tree;
}

// The index must not be -1: the cast would turn it into a huge position outside the array. Tests
// compare optional children with -1 before using them.
const bc::Node& at(const bc::SyntaxTree& tree, std::int32_t index) {
  return tree.nodes[static_cast<std::size_t>(index)];
}

TEST(VisualizerEquationGrammar, EmptyTextsHaveNoStatements) {
  bc::VariableTable table;
  EXPECT_TRUE(parse("", table).statements.empty());
  // Stray semicolons add no statement, not even an empty one.
  EXPECT_TRUE(parse(" ;;\n; ", table).statements.empty());
}

TEST(VisualizerEquationGrammar, AssignmentTree) {
  bc::VariableTable table;
  const auto tree = parse("a.zoom=1.01+0.02*a.treb_att;", table);
  ASSERT_EQ(tree.statements.size(), 1u);
  const auto& statement = at(tree, tree.statements[0]);
  ASSERT_EQ(statement.kind, NodeKind::ExprStatement);
  const auto& assign = at(tree, statement.a);
  ASSERT_EQ(assign.kind, NodeKind::Assign);
  EXPECT_EQ(at(tree, assign.a).kind, NodeKind::ObjectVar);
  const auto& sum = at(tree, assign.b);
  ASSERT_EQ(sum.kind, NodeKind::Binary);
  // Op 1 is "+" and op 3, below, is "*". The product sits under the sum's right side, which shows
  // that "*" binds tighter.
  EXPECT_EQ(sum.op, 1);
  EXPECT_EQ(at(tree, sum.a).kind, NodeKind::Number);
  EXPECT_EQ(at(tree, sum.a).value, 1.01);
  EXPECT_EQ(at(tree, sum.b).kind, NodeKind::Binary);
  EXPECT_EQ(at(tree, sum.b).op, 3);
  EXPECT_EQ(table.names(), (std::vector<std::string>{"zoom", "treb_att"}));
  // Slots follow the order in which names are met: zoom gets 0 and treb_att 1, so the limit is 1 +
  // 1 = 2.
  EXPECT_EQ(tree.slotLimit, 2);
}

TEST(VisualizerEquationGrammar, LanguageOwnForms) {
  bc::VariableTable table;
  // No semicolon or line break is needed between two statements.
  EXPECT_EQ(parse("a.x=1 a.y=2", table).statements.size(), 2u);
  const auto loop = parse("do a.x+=1; while (a.x<3)", table);
  ASSERT_EQ(loop.statements.size(), 1u);
  EXPECT_EQ(at(loop, loop.statements[0]).kind, NodeKind::DoWhile);
  // Arguments may be separated by a space alone, and a trailing comma adds no third argument.
  for (const auto* text : {"a.x=above(1 2);", "a.x=above(1,2,);"}) {
    const auto tree = parse(text, table);
    const auto& call = at(tree, at(tree, at(tree, tree.statements[0]).a).b);
    ASSERT_EQ(call.kind, NodeKind::Call) << text;
    EXPECT_EQ(call.list.size(), 2u) << text;
  }
  const auto quoted = parse("a['q1']=a.q1;", table);
  const auto& assign = at(quoted, at(quoted, quoted.statements[0]).a);
  // For an ObjectVar, a is the slot, so equal values mean that the quoted key and the dotted name
  // reach the same variable.
  EXPECT_EQ(at(quoted, assign.a).a, at(quoted, assign.b).a);
  // Number reading is lenient: 1.2.3 yields 1.2, and an exponent without digits is dropped, so 1e
  // yields 1. Neither raises an error.
  const auto numbers = parse("a.x=1.5e+3; a.y=1.2.3; a.z=1e;", table);
  EXPECT_EQ(at(numbers, at(numbers, at(numbers, numbers.statements[0]).a).b).value, 1500);
  EXPECT_EQ(at(numbers, at(numbers, at(numbers, numbers.statements[1]).a).b).value, 1.2);
  EXPECT_EQ(at(numbers, at(numbers, at(numbers, numbers.statements[2]).a).b).value, 1);
  // A local is known before its declaration, as a function-scoped var.
  EXPECT_NO_THROW(parse("x = 1; var x;", table));
  // All three names count as locals, though only j has an initial value.
  EXPECT_EQ(parse("var i, j = 2, k;", table).localCount, 3);
}

struct ErrorCase {
  const char* text;
  const char* error;
};

TEST(VisualizerEquationGrammar, ErrorTexts) {
  // The end of the text is a token with empty text, which is why an unclosed block reports
  // unexpected ''. A while that does not follow a do body is read as a call, hence the message
  // about a function.
  const ErrorCase cases[] = {
      {"x = 1;", "the global x is not supported"},
      {"a.x = 1 ? 2 : 3 = 4;", "invalid assignment target"},
      {"1 += 2;", "invalid assignment target"},
      {"a.x = Math.PI;", "Math.PI is not supported"},
      {"a.x = foo(1);", "the function foo is not supported"},
      {"while (a.x < 3) a.x += 1;", "the function while is not supported"},
      {"a.x = a[b];", "a[...] with a computed key"},
      {"a.x = a.megabuf;", "expected '[', found ';'"},
      {"a.x = a;", "expected '[', found ';'"},
      {"a.x = Math;", "expected '.', found ';'"},
      {"#", "unexpected character '#'"},
      {"{ a.x = 1;", "unexpected ''"},
      {"1++;", "invalid ++/-- target"},
      {"++1;", "invalid ++/-- target"},
      {"do a.x = 1;", "expected 'while'"},
      {"var 1;", "expected a variable name"},
      {"var var;", "invalid unordered_map<K, T> key"},
      {"a.x = (1;", "expected ')', found ';'"},
      {"a.x = ;", "unexpected ';'"},
      {"a.x = 'text';", "unexpected 'text'"},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps names registered by one failing text out of the next
    // case's table.
    bc::testing::EquationFixture fixture;
    EXPECT_EQ(fixture.errorOf(c.text), c.error) << c.text;
  }
}

TEST(VisualizerEquationGrammar, ForTreesKeepTheirFourPartsAndLeaveAbsentOnesEmpty) {
  bc::VariableTable table;
  const auto full = parse("for (var i = 0; i < 3; i++) a.x += i;", table);
  ASSERT_EQ(full.statements.size(), 1u);
  const auto& loop = at(full, full.statements[0]);
  ASSERT_EQ(loop.kind, NodeKind::For);
  const auto& init = at(full, loop.a);
  // A var in the init part becomes a Block of statements, one here, whereas a plain expression
  // there becomes an ExprStatement, as the third loop below shows.
  ASSERT_EQ(init.kind, NodeKind::Block);
  ASSERT_EQ(init.list.size(), 1u);
  const auto& declared = at(full, at(full, init.list[0]).a);
  EXPECT_EQ(declared.kind, NodeKind::Assign);
  EXPECT_EQ(at(full, declared.a).kind, NodeKind::Local);
  EXPECT_EQ(at(full, loop.b).kind, NodeKind::Binary);
  // Op 6 is "<". The body's op 1 further down belongs to an Assign node, where it means "+=" and
  // not "+".
  EXPECT_EQ(at(full, loop.b).op, 6);
  const auto& step = at(full, loop.c);
  EXPECT_EQ(step.kind, NodeKind::IncDec);
  EXPECT_EQ(step.op, bc::kOpIncrement);
  // For IncDec, b is a flag and not a node index: 0 marks the postfix form.
  EXPECT_EQ(step.b, 0);
  ASSERT_EQ(at(full, loop.d).kind, NodeKind::ExprStatement);
  EXPECT_EQ(at(full, at(full, loop.d).a).op, 1);

  const auto bare = parse("for (;;) ;", table);
  ASSERT_EQ(bare.statements.size(), 1u);
  const auto& empty = at(bare, bare.statements[0]);
  EXPECT_EQ(empty.kind, NodeKind::For);
  // Absent parts and the empty body are all -1. Comparing them as one list shows all four values
  // when the test fails.
  EXPECT_EQ((std::vector<std::int32_t>{empty.a, empty.b, empty.c, empty.d}), (std::vector<std::int32_t>{-1, -1, -1, -1}));

  const auto expression = parse("for (a.x = 0; ; ) { a.x += 1; a.y = 2; }", table);
  const auto& third = at(expression, expression.statements[0]);
  ASSERT_EQ(at(expression, third.a).kind, NodeKind::ExprStatement);
  EXPECT_EQ(at(expression, at(expression, third.a).a).kind, NodeKind::Assign);
  EXPECT_EQ(third.b, -1);
  EXPECT_EQ(third.c, -1);
  ASSERT_EQ(at(expression, third.d).kind, NodeKind::Block);
  EXPECT_EQ(at(expression, third.d).list.size(), 2u);
}

TEST(VisualizerEquationGrammar, IfTreesTakeAnElseOnlyRightAfterTheirThenStatement) {
  struct Case {
    const char* text;
    std::size_t statements;
    // Number can stand for an absent branch because a branch that exists is a statement node, and
    // a number on its own would be wrapped in an ExprStatement.
    NodeKind then;  // Number stands for none
    NodeKind otherwise;
  };
  const Case cases[] = {
      {"if (a.x) a.y = 1; else a.y = 2;", 1, NodeKind::ExprStatement, NodeKind::ExprStatement},
      {"if (a.x) a.y = 1 else { a.y = 2; }", 1, NodeKind::ExprStatement, NodeKind::Block},
      {"if (a.x) ; else ;", 1, NodeKind::Number, NodeKind::Number},
      {"if (a.x) a.y = 1; a.z = 2;", 2, NodeKind::ExprStatement, NodeKind::Number},
      {"if (a.x) if (a.y) a.z = 1; else a.z = 2;", 1, NodeKind::If, NodeKind::Number},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    bc::VariableTable table;
    const auto tree = parse(test.text, table);
    ASSERT_EQ(tree.statements.size(), test.statements);
    const auto& branch = at(tree, tree.statements[0]);
    ASSERT_EQ(branch.kind, NodeKind::If);
    EXPECT_EQ(at(tree, branch.a).kind, NodeKind::ObjectVar);
    // Checks for -1 before at(), which would otherwise index outside the array.
    const auto kindOf = [&](std::int32_t index) { return index < 0 ? NodeKind::Number : at(tree, index).kind; };
    EXPECT_EQ(kindOf(branch.b), test.then);
    EXPECT_EQ(kindOf(branch.c), test.otherwise);
  }
  // The else of a nested if belongs to the inner one.
  bc::VariableTable table;
  const auto nested = parse("if (a.x) if (a.y) a.z = 1; else a.z = 2;", table);
  const auto& inner = at(nested, at(nested, nested.statements[0]).b);
  EXPECT_EQ(at(nested, inner.c).kind, NodeKind::ExprStatement);
}

TEST(VisualizerEquationGrammar, APlainConditionalOnTheRightIsAssigned) {
  bc::VariableTable table;
  const auto tree = parse("a.x = 1 ? 2 : 3", table);
  ASSERT_EQ(tree.statements.size(), 1u);
  const auto& assign = at(tree, at(tree, tree.statements[0]).a);
  ASSERT_EQ(assign.kind, NodeKind::Assign);
  // Op 0 is the plain "=". The whole conditional is its value, so the text does not group as (a.x
  // = 1) ? 2 : 3.
  EXPECT_EQ(assign.op, 0);
  EXPECT_EQ(at(tree, assign.a).kind, NodeKind::ObjectVar);
  const auto& choice = at(tree, assign.b);
  ASSERT_EQ(choice.kind, NodeKind::Conditional);
  EXPECT_EQ((std::vector<double>{at(tree, choice.a).value, at(tree, choice.b).value, at(tree, choice.c).value}),
            (std::vector<double>{1, 2, 3}));
}

TEST(VisualizerEquationGrammar, AnUnclosedStringRunsToTheEndOfTheText) {
  for (const char* text : {"'q1 + 2;", "\"q1 + 2;"}) {
    bc::Lexer lexer(text);
    const bc::Token string = lexer.next();
    EXPECT_EQ(string.kind, bc::TokenKind::String) << text;
    EXPECT_EQ(string.text, "q1 + 2;") << text;
    EXPECT_EQ(lexer.next().kind, bc::TokenKind::End) << text;
  }
  // Inside single quotes a double quote is an ordinary character, so only the matching quote ends
  // the string. The name c after it shows that reading resumes at the right place.
  bc::Lexer mixed("'a\" b' c");
  EXPECT_EQ(mixed.next().text, "a\" b");
  EXPECT_EQ(mixed.next().text, "c");
  const ErrorCase cases[] = {
      {"a['q1 = 1;", "expected ']', found ''"},
      {"a.x = 'text", "unexpected 'text'"},
  };
  for (const auto& c : cases) {
    bc::testing::EquationFixture fixture;
    EXPECT_EQ(fixture.errorOf(c.text), c.error) << c.text;
  }
}

TEST(VisualizerEquationGrammar, DeepNestingFailsWithItsText) {
  bc::testing::EquationFixture fixture;
  // Repeats open and close around a single 1: two levels of parentheses give "a.x = ((1));". An
  // empty close serves prefix operators.
  const auto nested = [](int levels, const char* open, const char* close) {
    std::string text = "a.x = ";
    for (int i = 0; i < levels; ++i) text += open;
    text += "1";
    for (int i = 0; i < levels; ++i) text += close;
    return text + ";";
  };
  // 100 levels lie under kMaxDepth, which is 256, and 100000 lie far above it, so the exact
  // boundary is not tested here.
  EXPECT_EQ(fixture.errorOf(nested(100, "(", ")")), "");
  EXPECT_EQ(fixture.errorOf(nested(100000, "(", ")")), "the equation nests too deeply");
  EXPECT_EQ(fixture.errorOf(nested(100000, "-", "")), "the equation nests too deeply");
  EXPECT_EQ(fixture.errorOf(nested(100000, "Math.sin(", ")")), "the equation nests too deeply");
  EXPECT_EQ(fixture.errorOf(std::string(100000, '{')), "the equation nests too deeply");
  // The chain has no brackets, yet each "+1" puts another Binary node on top of the tree. The
  // limit must therefore cover tree levels as well, because the compiler recurses over them.
  std::string chain = "a.x = 1";
  for (int i = 0; i < 100000; ++i) chain += "+1";
  EXPECT_EQ(fixture.errorOf(chain), "the equation nests too deeply");
}

TEST(VisualizerEquationCompiler, RegisterCodeOfAnIncrement) {
  bc::VariableTable table;
  // Takes slot 0, so zoom gets slot 1 and an operand left at 0 by mistake cannot pass for its
  // slot.
  table.slotOf("first");
  const auto slot = table.slotOf("zoom");
  std::string error;
  const auto program = bc::compileProgram("a.zoom = a.zoom + 0.1;", table, error);
  ASSERT_TRUE(program) << error;
  const auto& code = program->code;
  // Constants occupy the first registers: 0.1 sits in register 0, and the value being computed
  // uses register 1. The Add thus reads registers 1 and 0 and writes back to 1, which makes two
  // registers in all.
  EXPECT_EQ(code.constants, std::vector<double>{0.1});
  ASSERT_EQ(code.instructions.size(), 4u);
  const auto& load = code.instructions[0];
  EXPECT_EQ(load.opcode, Opcode::LoadVar);
  EXPECT_EQ(load.a, 1);
  EXPECT_EQ(load.b, slot);
  const auto& add = code.instructions[1];
  EXPECT_EQ(add.opcode, Opcode::Add);
  EXPECT_EQ(add.a, 1);
  EXPECT_EQ(add.b, 1);
  EXPECT_EQ(add.c, 0);
  const auto& store = code.instructions[2];
  EXPECT_EQ(store.opcode, Opcode::StoreVar);
  EXPECT_EQ(store.b, slot);
  EXPECT_EQ(store.c, 1);
  EXPECT_EQ(code.instructions[3].opcode, Opcode::End);
  EXPECT_EQ(code.registerCount, 2);
}

TEST(VisualizerEquationCompiler, ConstantsAndEmptyPrograms) {
  bc::testing::EquationFixture fixture;
  const auto empty = fixture.compile("");
  // Even an empty text yields one instruction, so its program can be run like any other.
  ASSERT_EQ(empty->code.instructions.size(), 1u);
  EXPECT_EQ(empty->code.registerCount, 0);
  const auto same = fixture.compile("a.x = 1 + 1.0 + 1;");
  // 1 and 1.0 are the same double, so all three operands share one constant.
  EXPECT_EQ(same->code.constants.size(), 1u);
  const auto zeros = fixture.compile("a.x = 0; a.y = -0;");
  EXPECT_EQ(zeros->code.constants.size(), 1u);  // -0 is the negation of the constant 0
}

TEST(VisualizerEquationCompiler, FusedLoopAndConditions) {
  bc::testing::EquationFixture fixture;
  const auto loop = fixture.compile("var i; for (i = 0; i < 10; i++) a.x += i;");
  const auto& code = loop->code.instructions;
  // Locals come right after the constants in the register file, so i, the only local, has the
  // register whose number equals the constant count.
  const auto localRegister = static_cast<std::int32_t>(loop->code.constants.size());
  int fused = 0;
  int jumpsBack = 0;
  int incrementsInPlace = 0;
  for (std::size_t pc = 0; pc < code.size(); ++pc) {
    if (code[pc].opcode == Opcode::CompareJumpIfFalse) ++fused;
    // For a Jump, b is the target position. A target below pc leads backwards, and the loop should
    // hold exactly one such jump.
    if (code[pc].opcode == Opcode::Jump && code[pc].b < static_cast<std::int32_t>(pc)) ++jumpsBack;
    // Counts additions that read and write i's own register, as i++ should when its result is
    // unused. The addition for a.x += i must not match.
    if (code[pc].opcode == Opcode::Add && code[pc].a == code[pc].b && code[pc].a == localRegister) ++incrementsInPlace;
  }
  EXPECT_EQ(fused, 1);
  EXPECT_EQ(jumpsBack, 1);
  EXPECT_EQ(incrementsInPlace, 1);
  const auto conditional = fixture.compile("a.x = a.y < 1 ? 2 : 3;");
  for (const auto& instruction : conditional->code.instructions) {
    // A comparison that picks a value in a conditional expression is not fused with its jump,
    // unlike the loop condition above.
    EXPECT_NE(instruction.opcode, Opcode::CompareJumpIfFalse);
  }
}

TEST(VisualizerEquationCompiler, TooManyArguments) {
  bc::testing::EquationFixture fixture;
  std::string text = "a.x = Math.max(";
  // The first argument has no comma before it, so the list reads 1,1,1 and so on, 300 values long.
  for (int i = 0; i < 300; ++i) text += (i ? ",1" : "1");
  EXPECT_EQ(fixture.errorOf(text + ");"), "too many arguments");
  std::string many = "a.x = Math.max(";
  // 255 arguments still compile. They are 0 to 254 in rising order, so the result 254 shows that
  // the last one took part in the maximum.
  for (int i = 0; i < 255; ++i) many += (i ? "," : "") + std::to_string(i);
  fixture.run(many + ");");
  EXPECT_EQ(fixture.get("x"), 254);
}

TEST(VisualizerEquationCompiler, NamesStayRegisteredAfterAnError) {
  bc::testing::EquationFixture fixture;
  EXPECT_FALSE(fixture.errorOf("a.before = 1; a.x = foo(1);").empty());
  // x is registered too, because the assignment's target is read before the call to foo fails. The
  // failed compile does not roll the table back.
  EXPECT_EQ(fixture.table.names(), (std::vector<std::string>{"before", "x"}));
}

}  // namespace
