/*
 * Executes the compiled register code of a preset's equations against one object's variables and
 * buffers. Program::run lays out constants, locals and the remaining registers in one array, then
 * steps through the instructions until End. Backward jumps go through a LoopCounter, which holds
 * the run to its own limit, to what is left of the frame's budget and to the frame's deadline.
 * Passing a limit, or filling a buffer's sparse map, throws a std::runtime_error; variables stored
 * before the throw keep their new values.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/video/presets/equations/builtin_functions.h"
#include "engine/video/presets/equations/program.h"

namespace tessaro::audio_engine::video::bc {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int32_t kStackRegisters = 256;
// Loop iterations between two looks at the frame's clock.
constexpr std::uint64_t kClockStride = 0x10000;

// Truth as JavaScript has it: 0, -0 and NaN are false, everything else is true.
bool truthy(double x) { return x != 0 && !std::isnan(x); }

// Serves the fused compare-and-jump instructions, which carry the comparison's opcode in their
// count field. With a NaN operand != gives true and the other five give false, so "jump if not
// less" cannot be replaced by "jump if greater or equal".
bool compare(std::uint8_t opcode, double left, double right) {
  switch (static_cast<Opcode>(opcode)) {
    case Opcode::Less:
      return left < right;
    case Opcode::Greater:
      return left > right;
    case Opcode::LessEqual:
      return left <= right;
    case Opcode::GreaterEqual:
      return left >= right;
    case Opcode::Equal:
      return left == right;
    default:
      return left != right;
  }
}

// Counts the backward jumps of one run against the run's limit and the frame's budget.
class LoopCounter {
 public:
  explicit LoopCounter(RunContext& context) : context_(context) {
    used_ = context.frameIterations.load(std::memory_order_relaxed);
    // The test before the subtraction keeps the unsigned difference from wrapping once the frame
    // is over its budget. With loopLimit 1000, frameLoopLimit 3000 and 2500 used, 500 are left, so
    // limit_ is 500 and the 501st step fails.
    const auto frameLeft = context.frameLoopLimit > used_ ? context.frameLoopLimit - used_ : 0;
    limit_ = std::min(context.loopLimit, frameLeft);
  }
  ~LoopCounter() {
    // Runs during unwinding too, so a run stopped by a limit still counts against the frame.
    if (count_ > 0) context_.frameIterations.fetch_add(count_, std::memory_order_relaxed);
  }
  LoopCounter(const LoopCounter&) = delete;
  LoopCounter& operator=(const LoopCounter&) = delete;

  void step() {
    if (++count_ > limit_) fail();
    // Reading the clock on each iteration would slow tight loops. The stride is 65536, so a run
    // with fewer backward jumps than that never looks at the clock.
    if (count_ % kClockStride == 0 && std::chrono::steady_clock::now() > context_.frameDeadline) {
      throw std::runtime_error(context_.presetLabel() + "'s equations ran past " + timeText() + " in one frame");
    }
  }

 private:
  std::string timeText() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(context_.frameTimeLimit).count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  }

  [[noreturn]] void fail() const {
    // The frame's budget names the frame only when the earlier runs spent most of it; a run that
    // spent it alone, as an endless per-pixel loop does, is named as the run it is.
    if (count_ > context_.loopLimit || count_ > used_) {
      throw std::runtime_error(context_.presetLabel() + "'s equations ran past " + std::to_string(context_.loopLimit) +
                               " loop iterations in one run");
    }
    throw std::runtime_error(context_.presetLabel() + "'s equations ran past " +
                             std::to_string(context_.frameLoopLimit) + " loop iterations in one frame");
  }

  RunContext& context_;
  std::uint64_t used_ = 0;  // the iterations of the frame's earlier runs
  std::uint64_t limit_ = 0;
  std::uint64_t count_ = 0;
};

[[noreturn]] void bufferFull(const RunContext& context) {
  throw std::runtime_error(context.presetLabel() + "'s equations stored more than " +
                           std::to_string(MegaBuf::kSparseLimit) + " megabuf entries outside 0 to " +
                           std::to_string(static_cast<std::size_t>(MegaBuf::kDenseEnd) - 1));
}

}  // namespace

void Program::run(Object& object, RunContext& context) const {
  // The resize has to come before the data pointers are taken below. Nothing in the loop grows the
  // vectors, so the pointers stay valid and StoreVar needs no size test.
  if (object.size() < static_cast<std::size_t>(tree.slotLimit)) object.resize(static_cast<std::size_t>(tree.slotLimit));
  double stackRegisters[kStackRegisters];
  std::unique_ptr<double[]> heapRegisters;
  double* r = stackRegisters;
  if (code.registerCount > kStackRegisters) {
    heapRegisters = std::make_unique<double[]>(static_cast<std::size_t>(code.registerCount));
    r = heapRegisters.get();
  }
  const auto constants = code.constants.size();
  std::copy(code.constants.begin(), code.constants.end(), r);
  // Locals sit right after the constants and start as NaN, the number that undefined turns into.
  // Registers above them have no set start value in the stack array, so an instruction has to
  // write one before another reads it.
  std::fill(r + constants, r + constants + static_cast<std::size_t>(code.localCount), kNaN);

  double* values = object.values.data();
  std::uint8_t* isSet = object.isSet.data();
  const Instruction* instructions = code.instructions.data();
  LoopCounter loops(context);
  std::int32_t pc = 0;
  const auto jump = [&](std::int32_t target) {
    // Every cycle in the code holds at least one jump to its own or a lower index, so counting
    // just these bounds an endless loop. The test needs the old pc and so comes before the
    // assignment.
    if (target <= pc) loops.step();
    pc = target;
  };
  for (;;) {
    const Instruction& in = instructions[pc];
    switch (in.opcode) {
      case Opcode::End:
        return;
      case Opcode::Jump:
        jump(in.b);
        // Goes around the ++pc at the end of the loop, which would step past the jump's target.
        continue;
      case Opcode::JumpIfFalse:
        if (!truthy(r[in.b])) {
          jump(in.c);
          continue;
        }
        break;
      case Opcode::JumpIfTrue:
        if (truthy(r[in.b])) {
          jump(in.c);
          continue;
        }
        break;
      case Opcode::Move:
        r[in.a] = r[in.b];
        break;
      case Opcode::LoadVar:
        r[in.a] = isSet[in.b] ? values[in.b] : kNaN;
        break;
      case Opcode::StoreVar:
        values[in.b] = r[in.c];
        isSet[in.b] = 1;
        break;
      case Opcode::LoadBuffer: {
        const auto& buffer = in.b == 1 ? object.gmegabuf : object.megabuf;
        r[in.a] = buffer ? buffer->load(r[in.c]) : kNaN;
        break;
      }
      case Opcode::StoreBuffer: {
        const auto& buffer = in.b == 1 ? object.gmegabuf : object.megabuf;
        if (buffer && !buffer->store(r[in.c], r[in.d])) bufferFull(context);
        break;
      }
      case Opcode::Add:
        r[in.a] = r[in.b] + r[in.c];
        break;
      case Opcode::Sub:
        r[in.a] = r[in.b] - r[in.c];
        break;
      case Opcode::Mul:
        r[in.a] = r[in.b] * r[in.c];
        break;
      case Opcode::Div:
        r[in.a] = r[in.b] / r[in.c];
        break;
      case Opcode::Mod:
        r[in.a] = std::fmod(r[in.b], r[in.c]);
        break;
      case Opcode::Less:
        r[in.a] = r[in.b] < r[in.c] ? 1.0 : 0.0;
        break;
      case Opcode::Greater:
        r[in.a] = r[in.b] > r[in.c] ? 1.0 : 0.0;
        break;
      case Opcode::LessEqual:
        r[in.a] = r[in.b] <= r[in.c] ? 1.0 : 0.0;
        break;
      case Opcode::GreaterEqual:
        r[in.a] = r[in.b] >= r[in.c] ? 1.0 : 0.0;
        break;
      case Opcode::Equal:
        r[in.a] = r[in.b] == r[in.c] ? 1.0 : 0.0;
        break;
      case Opcode::NotEqual:
        r[in.a] = r[in.b] == r[in.c] ? 0.0 : 1.0;
        break;
      case Opcode::Negate:
        r[in.a] = -r[in.b];
        break;
      case Opcode::Not:
        r[in.a] = truthy(r[in.b]) ? 0.0 : 1.0;
        break;
      case Opcode::Call: {
        // Up to three arguments come from unrelated registers and are gathered here, with NaN in
        // the unused places.
        const double args[3] = {in.count > 0 ? r[in.b] : kNaN, in.count > 1 ? r[in.c] : kNaN,
                                in.count > 2 ? r[in.d] : kNaN};
        r[in.a] = callBuiltin(in.function, args, in.count, context);
        break;
      }
      case Opcode::CallMany:
        // The arguments lie in consecutive registers from in.b on, so they are passed in place
        // without a copy.
        r[in.a] = callBuiltin(in.function, r + in.b, in.count, context);
        break;
      case Opcode::Floor:
        r[in.a] = std::floor(r[in.b]);
        break;
      case Opcode::Abs:
        r[in.a] = std::fabs(r[in.b]);
        break;
      case Opcode::CompareJumpIfFalse:
        if (!compare(in.count, r[in.b], r[in.c])) {
          jump(in.d);
          continue;
        }
        break;
      case Opcode::CompareJumpIfTrue:
        if (compare(in.count, r[in.b], r[in.c])) {
          jump(in.d);
          continue;
        }
        break;
    }
    ++pc;
  }
}

}  // namespace tessaro::audio_engine::video::bc
