/*
 * Compiles equation text into register code in two passes: the parser fills the program's syntax
 * tree, then one walk over that tree emits instructions. Each expression method returns the
 * register holding its result, which can be a constant, a local's own register or a temporary, so
 * callers must not write to it blindly. Temporaries are handed out like a stack through next_,
 * while highest_ records the peak. Forward jumps are emitted without a target and patched once it
 * is known. The final renumbering has to come last, because it needs the complete constant list.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "engine/video/presets/equations/builtin_functions.h"
#include "engine/video/presets/equations/parser.h"
#include "engine/video/presets/equations/program.h"

namespace tessaro::audio_engine::video::bc {
namespace {

// Turns a syntax tree into register code. While compiling, registers 0 to localCount - 1 are the
// locals, higher ones temporaries, and constant i is register -1 - i; finish() renumbers them.
class Compiler {
 public:
  // Every side-effect entry starts at -1, meaning not yet examined, and temporaries start right
  // after the locals.
  Compiler(const SyntaxTree& tree, Code& code) : tree_(tree), code_(code), sideEffects_(tree.nodes.size(), -1) {
    next_ = highest_ = tree.localCount;
  }

  void compile() {
    for (const auto statement : tree_.statements) compileStatement(statement);
    finish();
  }

 private:
  const Node& node(std::int32_t index) const { return tree_.nodes[static_cast<std::size_t>(index)]; }

  // Callers keep the returned index for patch() instead of a reference, since a growing vector may
  // move its instructions.
  std::int32_t emit(Instruction instruction) {
    code_.instructions.push_back(instruction);
    return static_cast<std::int32_t>(code_.instructions.size() - 1);
  }
  std::int32_t here() const { return static_cast<std::int32_t>(code_.instructions.size()); }

  // The operand that holds the target depends on the opcode. The default case serves the fused
  // compare branches, the only other jumps passed here.
  void patch(std::int32_t at, std::int32_t target) {
    auto& instruction = code_.instructions[static_cast<std::size_t>(at)];
    switch (instruction.opcode) {
      case Opcode::Jump:
        instruction.b = target;
        break;
      case Opcode::JumpIfFalse:
      case Opcode::JumpIfTrue:
        instruction.c = target;
        break;
      default:
        instruction.d = target;
        break;
    }
  }

  std::int32_t allocate() {
    const auto r = next_++;
    highest_ = std::max(highest_, next_);
    return r;
  }
  // This can also move next_ upwards. For 1 + 2 both operands are constants and nothing was
  // allocated, so releaseTo(r + 1) is what reserves r and raises highest_.
  void releaseTo(std::int32_t r) {
    next_ = r;
    highest_ = std::max(highest_, next_);
  }

  // Comparing bit patterns keeps 0 and -0 apart, which == would merge, and lets a NaN match an
  // identical NaN. The first constant gets register -1, the second -2.
  std::int32_t constant(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < code_.constants.size(); ++i) {
      if (std::bit_cast<std::uint64_t>(code_.constants[i]) == bits) return -1 - static_cast<std::int32_t>(i);
    }
    code_.constants.push_back(value);
    return -static_cast<std::int32_t>(code_.constants.size());
  }

  bool isLocal(std::int32_t r) const { return r >= 0 && r < tree_.localCount; }

  // Copies a local's value into a temporary when a later operand could assign to the local.
  std::int32_t protect(std::int32_t r, bool laterHasSideEffects) {
    // Constants never change, and a temporary stays reserved while later operands run, so only
    // locals need the copy. With x = 1, x + (x = 3) must add 1 and 3; without the copy Add would
    // read 3 twice.
    if (!isLocal(r) || !laterHasSideEffects) return r;
    const auto copy = allocate();
    emit({.opcode = Opcode::Move, .a = copy, .b = r});
    return copy;
  }

  // Reports whether evaluating a node can assign something. A call counts only through its
  // arguments, since a builtin cannot write a local. Results are remembered per node because
  // compileCall asks about the same arguments repeatedly.
  bool hasSideEffects(std::int32_t index) {
    // A negative index marks an absent child.
    if (index < 0) return false;
    auto& memo = sideEffects_[static_cast<std::size_t>(index)];
    if (memo >= 0) return memo == 1;
    const Node& n = node(index);
    bool result = n.kind == NodeKind::Assign || n.kind == NodeKind::IncDec;
    // Only b is a child node here; a is the flag that selects the buffer.
    if (!result && n.kind == NodeKind::BufferElement) result = hasSideEffects(n.b);
    // Depends on the order of the node kinds: those after BufferElement, except Call, are taken to
    // hold child indices in a to d. IncDec keeps a flag in b, but it was already settled above.
    if (!result && n.kind > NodeKind::BufferElement && n.kind != NodeKind::Call) {
      result = hasSideEffects(n.a) || hasSideEffects(n.b) || hasSideEffects(n.c) || hasSideEffects(n.d);
    }
    for (const auto child : n.list) result = result || hasSideEffects(child);
    memo = result ? 1 : 0;
    return result;
  }

  static Opcode binaryOpcode(std::uint8_t op) {
    // Operators 1 to 11 map by position onto Add to NotEqual, so both enumerations must keep the
    // same order. Operator 6, for example, gives 9 + 6 - 1 = 14, which is Less.
    if (op < 1 || op > 11) throw std::runtime_error("not a binary operator");
    return static_cast<Opcode>(static_cast<std::uint8_t>(Opcode::Add) + op - 1);
  }
  static Opcode assignOpcode(std::uint8_t op) { return binaryOpcode(op); }

  std::int32_t compileExpr(std::int32_t index) {
    const Node& n = node(index);
    switch (n.kind) {
      case NodeKind::Number:
        return constant(n.value);
      case NodeKind::ObjectVar: {
        const auto r = allocate();
        // Loading into a temporary fixes the value at this point, so a later store to the same
        // slot does not affect it.
        emit({.opcode = Opcode::LoadVar, .a = r, .b = n.a});
        return r;
      }
      case NodeKind::Local:
        // No copy is made: the local is read when the consuming instruction runs, which is why
        // callers with later operands go through protect().
        return n.a;
      case NodeKind::BufferElement: {
        const auto indexRegister = compileExpr(n.b);
        const auto r = allocate();
        emit({.opcode = Opcode::LoadBuffer, .a = r, .b = n.a, .c = indexRegister});
        return r;
      }
      case NodeKind::Binary: {
        // The result goes into the first register that was free before the operands, often the one
        // holding the left operand. For two object variables, the loads fill r and r + 1, Add
        // writes r, and r + 1 is released.
        const auto r = next_;
        const auto left = protect(compileExpr(n.a), hasSideEffects(n.b));
        const auto right = compileExpr(n.b);
        emit({.opcode = binaryOpcode(n.op), .a = r, .b = left, .c = right});
        releaseTo(r + 1);
        return r;
      }
      case NodeKind::Logical: {
        const auto r = allocate();
        // The operand is compiled while emit's argument is being built, so its instructions land
        // ahead of this Move.
        emit({.opcode = Opcode::Move, .a = r, .b = compileExpr(n.a)});
        // The second operand is skipped once the first decides the outcome. The result is the
        // deciding operand's own value, not 0 or 1, as in JavaScript.
        const auto jump = emit({.opcode = n.op == kOpAnd ? Opcode::JumpIfFalse : Opcode::JumpIfTrue, .b = r});
        emit({.opcode = Opcode::Move, .a = r, .b = compileExpr(n.b)});
        patch(jump, here());
        releaseTo(r + 1);
        return r;
      }
      case NodeKind::Conditional: {
        // Reserved before the condition so that both branches can move their value into the same
        // register, whichever one runs.
        const auto r = allocate();
        const auto skipTrue = emit({.opcode = Opcode::JumpIfFalse, .b = compileExpr(n.a)});
        emit({.opcode = Opcode::Move, .a = r, .b = compileExpr(n.b)});
        const auto skipFalse = emit({.opcode = Opcode::Jump});
        patch(skipTrue, here());
        emit({.opcode = Opcode::Move, .a = r, .b = compileExpr(n.c)});
        patch(skipFalse, here());
        releaseTo(r + 1);
        return r;
      }
      case NodeKind::Unary: {
        const auto r = next_;
        const auto operand = compileExpr(n.a);
        // An operator other than negate and not becomes a plain copy of its operand.
        const auto opcode = n.op == kOpNegate ? Opcode::Negate : n.op == kOpNot ? Opcode::Not : Opcode::Move;
        emit({.opcode = opcode, .a = r, .b = operand});
        releaseTo(r + 1);
        return r;
      }
      case NodeKind::Assign:
        return compileAssign(n);
      case NodeKind::IncDec:
        return compileIncDec(n);
      case NodeKind::Call:
        return compileCall(n);
      case NodeKind::Sequence: {
        // The list must not be empty. Earlier items run only for their effects, so their registers
        // are released at once, and the last item supplies the value.
        const auto last = n.list.back();
        for (const auto item : n.list) {
          if (item == last) break;
          const auto mark = next_;
          compileExpr(item);
          releaseTo(mark);
        }
        return compileExpr(last);
      }
      default:
        throw std::runtime_error("not an expression");
    }
  }

  std::int32_t compileAssign(const Node& n) {
    const Node& target = node(n.a);
    switch (target.kind) {
      case NodeKind::ObjectVar: {
        if (n.op == 0) {
          const auto value = compileExpr(n.b);
          emit({.opcode = Opcode::StoreVar, .b = target.a, .c = value});
          return value;
        }
        const auto r = allocate();
        // The old value is loaded before the right side runs, so with p = 1, p += (p = 5) stores
        // 6.
        emit({.opcode = Opcode::LoadVar, .a = r, .b = target.a});
        const auto value = compileExpr(n.b);
        emit({.opcode = assignOpcode(n.op), .a = r, .b = r, .c = value});
        emit({.opcode = Opcode::StoreVar, .b = target.a, .c = r});
        releaseTo(r + 1);
        return r;
      }
      case NodeKind::Local: {
        const auto local = target.a;
        if (n.op == 0) {
          const auto value = compileExpr(n.b);
          // The local's register is written only after the right side is complete, and x = x needs
          // no instruction.
          if (value != local) emit({.opcode = Opcode::Move, .a = local, .b = value});
          return local;
        }
        // A compound assignment uses the local's value from before the right side: with x = 1, x
        // += (x = 3) gives 4.
        const auto old = protect(local, hasSideEffects(n.b));
        const auto value = compileExpr(n.b);
        emit({.opcode = assignOpcode(n.op), .a = local, .b = old, .c = value});
        return local;
      }
      default: {
        // The index is fixed before the right side is evaluated, so an assignment to the index
        // variable there cannot redirect the store.
        const auto indexRegister = protect(compileExpr(target.b), hasSideEffects(n.b));
        if (n.op == 0) {
          const auto value = compileExpr(n.b);
          emit({.opcode = Opcode::StoreBuffer, .b = target.a, .c = indexRegister, .d = value});
          return value;
        }
        const auto r = allocate();
        emit({.opcode = Opcode::LoadBuffer, .a = r, .b = target.a, .c = indexRegister});
        const auto value = compileExpr(n.b);
        emit({.opcode = assignOpcode(n.op), .a = r, .b = r, .c = value});
        emit({.opcode = Opcode::StoreBuffer, .b = target.a, .c = indexRegister, .d = r});
        releaseTo(r + 1);
        return r;
      }
    }
  }

  std::int32_t compileIncDec(const Node& n) {
    const Node& target = node(n.a);
    const auto opcode = n.op == kOpIncrement ? Opcode::Add : Opcode::Sub;
    const auto one = constant(1);
    std::int32_t indexRegister = 0;
    // The index is evaluated once and shared by the load and the store, so its own side effects
    // happen a single time.
    if (target.kind == NodeKind::BufferElement) indexRegister = compileExpr(target.b);
    // Old and new values get separate registers because either may be the result. Both stay
    // reserved until the caller releases them.
    const auto r = allocate();
    const auto updated = allocate();
    switch (target.kind) {
      case NodeKind::ObjectVar:
        emit({.opcode = Opcode::LoadVar, .a = r, .b = target.a});
        emit({.opcode = opcode, .a = updated, .b = r, .c = one});
        emit({.opcode = Opcode::StoreVar, .b = target.a, .c = updated});
        break;
      case NodeKind::Local:
        emit({.opcode = Opcode::Move, .a = r, .b = target.a});
        emit({.opcode = opcode, .a = updated, .b = r, .c = one});
        emit({.opcode = Opcode::Move, .a = target.a, .b = updated});
        break;
      default:
        emit({.opcode = Opcode::LoadBuffer, .a = r, .b = target.a, .c = indexRegister});
        emit({.opcode = opcode, .a = updated, .b = r, .c = one});
        emit({.opcode = Opcode::StoreBuffer, .b = target.a, .c = indexRegister, .d = updated});
        break;
    }
    // A b of 1 returns the new value, as ++x does; otherwise the old one is returned, as for x++.
    return n.b == 1 ? updated : r;
  }

  std::int32_t compileCall(const Node& n) {
    const auto function = static_cast<std::uint8_t>(n.a);
    const auto count = n.list.size();
    // The instruction stores the count in eight bits, so 255 is the largest that fits.
    if (count >= 256) throw std::runtime_error("too many arguments");
    const auto start = next_;
    std::vector<std::int32_t> arguments;
    for (std::size_t i = 0; i < count; ++i) {
      bool laterSideEffects = false;
      // An argument held in a local must be copied if a later argument assigns, since the call
      // reads its registers only after all of them have been evaluated.
      for (std::size_t j = i + 1; j < count && !laterSideEffects; ++j) laterSideEffects = hasSideEffects(n.list[j]);
      arguments.push_back(protect(compileExpr(n.list[i]), laterSideEffects));
    }
    // These two get their own opcodes only with exactly one argument; other counts take the
    // general call path.
    if (count == 1 && (function == kMathAbs || function == kMathFloor)) {
      emit({.opcode = function == kMathAbs ? Opcode::Abs : Opcode::Floor, .a = start, .b = arguments[0]});
      releaseTo(start + 1);
      return start;
    }
    if (count <= 3) {
      // Unused operands stay at -1, which is also the number of the first constant, so finish()
      // has to consult count before renumbering them.
      Instruction call{.opcode = Opcode::Call,
                       .function = function,
                       .count = static_cast<std::uint8_t>(count),
                       .a = start,
                       .b = -1,
                       .c = -1,
                       .d = -1};
      if (count > 0) call.b = arguments[0];
      if (count > 1) call.c = arguments[1];
      if (count > 2) call.d = arguments[2];
      emit(call);
      releaseTo(start + 1);
      return start;
    }
    // The arguments may be scattered over constants, locals and temporaries, but CallMany reads
    // one consecutive run. Four arguments are moved to first through first + 3, and the result
    // goes to first + 4.
    const auto first = next_;
    for (const auto argument : arguments) emit({.opcode = Opcode::Move, .a = allocate(), .b = argument});
    const auto destination = allocate();
    emit({.opcode = Opcode::CallMany,
          .function = function,
          .count = static_cast<std::uint8_t>(count),
          .a = destination,
          .b = first});
    return destination;
  }

  // Compiles an expression whose value is dropped. This lets x++ on a local become a single Add in
  // place of the Move, Add, Move that compileIncDec emits to keep the old value.
  void compileForEffect(std::int32_t index) {
    const Node& n = node(index);
    const auto mark = next_;
    if (n.kind == NodeKind::Sequence) {
      for (const auto item : n.list) compileForEffect(item);
    } else if (n.kind == NodeKind::IncDec && node(n.a).kind == NodeKind::Local) {
      const auto local = node(n.a).a;
      emit({.opcode = n.op == kOpIncrement ? Opcode::Add : Opcode::Sub, .a = local, .b = local, .c = constant(1)});
    } else {
      compileExpr(index);
    }
    releaseTo(mark);
  }

  // Emits the jump of a statement's condition; its target is patched by the statement.
  std::int32_t compileCondition(std::int32_t index, bool jumpWhenTrue) {
    const Node& n = node(index);
    // Operators 6 to 11 are the comparisons, which merge with the jump into one instruction. Its
    // count field carries the comparison opcode, and d awaits the target.
    if (n.kind == NodeKind::Binary && n.op >= 6 && n.op <= 11) {
      const auto left = protect(compileExpr(n.a), hasSideEffects(n.b));
      const auto right = compileExpr(n.b);
      // The branch has a true and a false form because inverting the comparison would go wrong for
      // NaN: both NaN < 1 and NaN >= 1 are false.
      return emit({.opcode = jumpWhenTrue ? Opcode::CompareJumpIfTrue : Opcode::CompareJumpIfFalse,
                   .count = static_cast<std::uint8_t>(binaryOpcode(n.op)),
                   .b = left,
                   .c = right});
    }
    const auto value = compileExpr(index);
    return emit({.opcode = jumpWhenTrue ? Opcode::JumpIfTrue : Opcode::JumpIfFalse, .b = value});
  }

  void compileStatement(std::int32_t index) {
    const Node& n = node(index);
    const auto mark = next_;
    switch (n.kind) {
      case NodeKind::ExprStatement:
        compileForEffect(n.a);
        break;
      case NodeKind::Block:
        for (const auto statement : n.list) compileStatement(statement);
        break;
      case NodeKind::For: {
        // The code is laid out as initializer, condition, body, update, jump back to the
        // condition. Each part is optional, and without a condition exit stays -1 and no exit jump
        // is emitted.
        if (n.a >= 0) compileStatement(n.a);
        const auto loop = here();
        std::int32_t exit = -1;
        if (n.b >= 0) exit = compileCondition(n.b, false);
        // The condition's jump has already consumed its registers, so the body may reuse them.
        releaseTo(mark);
        if (n.d >= 0) compileStatement(n.d);
        if (n.c >= 0) compileForEffect(n.c);
        emit({.opcode = Opcode::Jump, .b = loop});
        if (exit >= 0) patch(exit, here());
        break;
      }
      case NodeKind::DoWhile: {
        const auto loop = here();
        if (n.a >= 0) compileStatement(n.a);
        // The loop start is already known, so this jump is patched at once, backwards and taken
        // while the condition holds.
        patch(compileCondition(n.b, true), loop);
        break;
      }
      case NodeKind::If: {
        const auto skipThen = compileCondition(n.a, false);
        releaseTo(mark);
        if (n.b >= 0) compileStatement(n.b);
        if (n.c < 0) {
          patch(skipThen, here());
          break;
        }
        // The then part needs a jump over the else part, and skipThen must land just after that
        // jump, at the start of the else part.
        const auto skipElse = emit({.opcode = Opcode::Jump});
        patch(skipThen, here());
        compileStatement(n.c);
        patch(skipElse, here());
        break;
      }
      default:
        compileExpr(index);
        break;
    }
    releaseTo(mark);
  }

  // Converts the working register numbers to the final layout. It must run once and after all
  // other emission, because a constant added later would shift every local and temporary.
  void finish() {
    emit({.opcode = Opcode::End});
    const auto constants = static_cast<std::int32_t>(code_.constants.size());
    code_.localCount = tree_.localCount;
    code_.registerCount = constants + std::max(highest_, tree_.localCount);
    // With two constants, -1 becomes 0, -2 becomes 1, and local 0 becomes 2.
    const auto rewrite = [constants](std::int32_t& r) { r = r < 0 ? -1 - r : r + constants; };
    // Only operands that name registers are rewritten. Object slots, buffer flags and jump targets
    // share the same fields and must keep their values, so a new opcode needs its own case unless
    // a, b and c are all registers.
    for (auto& instruction : code_.instructions) {
      switch (instruction.opcode) {
        case Opcode::JumpIfFalse:
        case Opcode::JumpIfTrue:
          rewrite(instruction.b);
          break;
        case Opcode::Move:
        case Opcode::Negate:
        case Opcode::Not:
        case Opcode::Floor:
        case Opcode::Abs:
        // Moving the first register is enough: the arguments are all temporaries and shift by the
        // same amount, so they stay consecutive.
        case Opcode::CallMany:
          rewrite(instruction.a);
          rewrite(instruction.b);
          break;
        case Opcode::LoadVar:
          rewrite(instruction.a);
          break;
        case Opcode::LoadBuffer:
          rewrite(instruction.a);
          rewrite(instruction.c);
          break;
        case Opcode::StoreVar:
          rewrite(instruction.c);
          break;
        case Opcode::StoreBuffer:
          rewrite(instruction.c);
          rewrite(instruction.d);
          break;
        case Opcode::CompareJumpIfFalse:
        case Opcode::CompareJumpIfTrue:
          rewrite(instruction.b);
          rewrite(instruction.c);
          break;
        case Opcode::Call:
          rewrite(instruction.a);
          if (instruction.count > 0) rewrite(instruction.b);
          if (instruction.count > 1) rewrite(instruction.c);
          if (instruction.count > 2) rewrite(instruction.d);
          break;
        case Opcode::End:
        case Opcode::Jump:
          break;
        default:
          rewrite(instruction.a);
          rewrite(instruction.b);
          rewrite(instruction.c);
          break;
      }
    }
  }

  const SyntaxTree& tree_;
  Code& code_;
  // Indexed by node: -1 not examined, 0 no side effects, 1 side effects.
  std::vector<std::int8_t> sideEffects_;
  // The lowest free register; everything from here up may be overwritten.
  std::int32_t next_ = 0;
  // One past the highest register ever reserved, which sizes the register file.
  std::int32_t highest_ = 0;
};

}  // namespace

// A failure in either pass discards the partly built program, puts the message in error and
// returns null. On success this function leaves error untouched.
std::unique_ptr<Program> compileProgram(std::string_view text, VariableTable& variables, std::string& error) {
  try {
    auto program = std::make_unique<Program>();
    Parser parser(text, variables, program->tree);
    parser.parseProgram();
    // Parsing must be complete first, because the constructor sizes its side-effect table from the
    // number of nodes.
    Compiler(program->tree, program->code).compile();
    return program;
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
}

}  // namespace tessaro::audio_engine::video::bc
