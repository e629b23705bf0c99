/*
 * Decides from the instructions alone whether a run's outcome can depend on what an earlier run
 * left in the object. Program::isParallelSafe refuses buffer access and random draws, collects the
 * slots written anywhere, then follows the control flow until it knows which slots are surely
 * written before each instruction. The inputs count as written at the start, so the caller has to
 * set them before each run. For example, a.x = a.x + 1 is refused unless a.x is an input, since it
 * reads the slot before writing it.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/video/presets/equations/builtin_functions.h"
#include "engine/video/presets/equations/program.h"

namespace tessaro::audio_engine::video::bc {
namespace {

class SlotSet {
 public:
  explicit SlotSet(std::size_t slots, bool full) : words_((slots + 63) / 64, full ? ~std::uint64_t{0} : 0) {}
  void add(std::int32_t slot) { words_[word(slot)] |= bit(slot); }
  bool has(std::int32_t slot) const { return (words_[word(slot)] & bit(slot)) != 0; }
  // this &= other; true when this changed.
  bool intersect(const SlotSet& other) {
    bool changed = false;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      const auto next = words_[i] & other.words_[i];
      changed = changed || next != words_[i];
      words_[i] = next;
    }
    return changed;
  }
  bool contains(const SlotSet& other) const {
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if ((other.words_[i] & ~words_[i]) != 0) return false;
    }
    return true;
  }

 private:
  static std::size_t word(std::int32_t slot) { return static_cast<std::size_t>(slot) / 64; }
  static std::uint64_t bit(std::int32_t slot) { return std::uint64_t{1} << (static_cast<unsigned>(slot) % 64); }
  std::vector<std::uint64_t> words_;
};

bool drawsRandom(const Instruction& in) {
  return (in.opcode == Opcode::Call || in.opcode == Opcode::CallMany) &&
         (in.function == kRand || in.function == kRandint || in.function == kMathRandom);
}

}  // namespace

bool Program::isParallelSafe(std::span<const std::int32_t> inputs) const {
  const auto& instructions = code.instructions;
  std::int32_t slots = tree.slotLimit;
  for (const auto input : inputs) slots = std::max(slots, input + 1);
  const auto slotCount = static_cast<std::size_t>(slots);

  SlotSet written(slotCount, false);
  for (const auto& in : instructions) {
    if (in.opcode == Opcode::LoadBuffer || in.opcode == Opcode::StoreBuffer || drawsRandom(in)) return false;
    if (in.opcode == Opcode::StoreVar) written.add(in.b);
  }

  // definitelyWritten[i]: the slots written on every path from the start to instruction i.
  std::vector<SlotSet> definitelyWritten(instructions.size(), SlotSet(slotCount, true));
  // The other sets start full and can only shrink, so the passes come to an end. Unreachable
  // instructions stay full and take nothing away from the rest. The code has to hold at least one
  // instruction.
  definitelyWritten[0] = SlotSet(slotCount, false);
  for (const auto input : inputs) definitelyWritten[0].add(input);
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i < instructions.size(); ++i) {
      const auto& in = instructions[i];
      SlotSet out = definitelyWritten[i];
      if (in.opcode == Opcode::StoreVar) out.add(in.b);
      const auto flowTo = [&](std::int32_t successor) {
        if (successor >= 0 && static_cast<std::size_t>(successor) < instructions.size()) {
          // intersect stands first, because || would skip it once changed is true.
          changed = definitelyWritten[static_cast<std::size_t>(successor)].intersect(out) || changed;
        }
      };
      const auto next = static_cast<std::int32_t>(i + 1);
      switch (in.opcode) {
        case Opcode::End:
          break;
        case Opcode::Jump:
          flowTo(in.b);
          break;
        case Opcode::JumpIfFalse:
        case Opcode::JumpIfTrue:
          flowTo(next);
          flowTo(in.c);
          break;
        case Opcode::CompareJumpIfFalse:
        case Opcode::CompareJumpIfTrue:
          flowTo(next);
          flowTo(in.d);
          break;
        default:
          flowTo(next);
          break;
      }
    }
  }

  for (std::size_t i = 0; i < instructions.size(); ++i) {
    const auto& in = instructions[i];
    // A slot that the program never writes may be read freely, as no run changes it for another.
    if (in.opcode == Opcode::LoadVar && written.has(in.b) && !definitelyWritten[i].has(in.b)) return false;
    // A slot written on one path only, as in if (a.c) a.y = 1, would keep an earlier run's value
    // on the other path.
    if (in.opcode == Opcode::End && !definitelyWritten[i].contains(written)) return false;
  }
  return true;
}

}  // namespace tessaro::audio_engine::video::bc
