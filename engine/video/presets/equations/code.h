#pragma once
// Register code of one compiled equation text: flat instructions over a register file that holds
// the constants first, then the locals, then the temporaries.
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::video::bc {

enum class Opcode : std::uint8_t {
  End = 0,
  Jump = 1,         // B = target
  JumpIfFalse = 2,  // B = condition register, C = target
  JumpIfTrue = 3,   // as JumpIfFalse
  Move = 4,         // A = destination, B = source
  LoadVar = 5,      // A = destination, B = object slot
  StoreVar = 6,     // B = object slot, C = source
  LoadBuffer = 7,   // A = destination, B = 1 gmegabuf / 0 megabuf, C = index register
  StoreBuffer = 8,  // B = buffer flag, C = index register, D = source
  Add = 9,
  Sub = 10,
  Mul = 11,
  Div = 12,
  Mod = 13,
  Less = 14,
  Greater = 15,
  LessEqual = 16,
  GreaterEqual = 17,
  Equal = 18,
  NotEqual = 19,            // A = B op C
  Negate = 20,              // A = destination, B = source
  Not = 21,                 // as Negate
  Call = 22,                // function, count 0 to 3; A = destination; B, C, D = arguments
  CallMany = 23,            // function, count 4 to 255; A = destination; B = first of count registers
  Floor = 24,               // A = destination, B = source
  Abs = 25,                 // as Floor
  CompareJumpIfFalse = 26,  // count = comparison opcode; B = left, C = right, D = target
  CompareJumpIfTrue = 27,   // as CompareJumpIfFalse
};

struct Instruction {
  Opcode opcode = Opcode::End;
  std::uint8_t function = 0;
  // A call's argument count, or the comparison opcode of a fused branch.
  std::uint8_t count = 0;
  std::int32_t a = 0, b = 0, c = 0, d = 0;
};

struct Code {
  std::vector<Instruction> instructions;
  std::vector<double> constants;
  std::int32_t localCount = 0;
  std::int32_t registerCount = 0;
};

}  // namespace tessaro::audio_engine::video::bc
