// Preset equation texts (from preset files) through the compiler, the parallel-safety test and one
// run with small limits over an object with both buffers. A text compiles or names its error;
// compiled code keeps every register, slot and jump target in range and ends with End; a run ends
// or stops with its limit error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/video/presets/equations/program.h"

namespace bc = tessaro::audio_engine::video::bc;

namespace {

// Checks the operands of each instruction without executing any. It has to pass before the program
// is run, so that a bad index is reported here and not as a stray memory access during the run.
void checkCode(const bc::Program& program) {
  const auto& code = program.code;
  const auto size = static_cast<std::int32_t>(code.instructions.size());
  // The size is tested first because back() on an empty vector is undefined.
  if (size == 0 || code.instructions.back().opcode != bc::Opcode::End) std::abort();
  const auto reg = [&](std::int32_t r) {
    if (r < 0 || r >= code.registerCount) std::abort();
  };
  // A target equal to the size fails too: with five instructions 0 to 4 are valid, and 4 is the
  // closing End.
  const auto target = [&](std::int32_t t) {
    if (t < 0 || t >= size) std::abort();
  };
  // Slots are bounded by the program's own slotLimit, not by the variable table.
  const auto slot = [&](std::int32_t s) {
    if (s < 0 || s >= program.tree.slotLimit) std::abort();
  };
  for (const auto& in : code.instructions) {
    switch (in.opcode) {
      case bc::Opcode::End:
        break;
      case bc::Opcode::Jump:
        target(in.b);
        break;
      case bc::Opcode::JumpIfFalse:
      case bc::Opcode::JumpIfTrue:
        reg(in.b);
        target(in.c);
        break;
      case bc::Opcode::LoadVar:
        reg(in.a);
        slot(in.b);
        break;
      case bc::Opcode::StoreVar:
        slot(in.b);
        reg(in.c);
        break;
      case bc::Opcode::LoadBuffer:
        reg(in.a);
        reg(in.c);
        break;
      // No destination register is checked for a store; c and d are the two operands that must be
      // registers.
      case bc::Opcode::StoreBuffer:
        reg(in.c);
        reg(in.d);
        break;
      case bc::Opcode::Call:
        reg(in.a);
        // Up to three arguments sit in b, c and d, and only those in use are checked: a count of 2
        // tests b and c and leaves d alone.
        if (in.count > 3) std::abort();
        if (in.count > 0) reg(in.b);
        if (in.count > 1) reg(in.c);
        if (in.count > 2) reg(in.d);
        break;
      // The arguments fill consecutive registers from b, so testing both ends covers those
      // between: b = 4 with a count of 3 tests 4 and 6.
      case bc::Opcode::CallMany:
        reg(in.a);
        reg(in.b);
        reg(in.b + in.count - 1);
        break;
      case bc::Opcode::CompareJumpIfFalse:
      case bc::Opcode::CompareJumpIfTrue:
        reg(in.b);
        reg(in.c);
        target(in.d);
        break;
      case bc::Opcode::Move:
      case bc::Opcode::Negate:
      case bc::Opcode::Not:
      case bc::Opcode::Floor:
      case bc::Opcode::Abs:
        reg(in.a);
        reg(in.b);
        break;
      // Opcodes not listed above are taken to use a, b and c as registers. A new opcode with
      // another operand layout needs its own case.
      default:
        reg(in.a);
        reg(in.b);
        reg(in.c);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  bc::VariableTable table;
  std::string error;
  const auto program = bc::compileProgram(text, table, error);
  if (!program) {
    if (error.empty()) std::abort();
    return 0;
  }
  checkCode(*program);
  const std::vector<std::int32_t> inputs = {table.slotOf("x"), table.slotOf("y")};
  // The answer is ignored; the call is made only to exercise the analysis on this program.
  program->isParallelSafe(inputs);
  bc::Object object;
  object.megabuf = std::make_shared<bc::MegaBuf>();
  object.gmegabuf = std::make_shared<bc::MegaBuf>();
  bc::RunContext context;
  // Small limits keep a text with long or nested loops from holding up the fuzzer.
  context.loopLimit = 2000;
  context.frameLoopLimit = 4000;
  // Only a runtime_error counts as a regular stop. An exception of another type escapes and ends
  // the process.
  try {
    program->run(object, context);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
