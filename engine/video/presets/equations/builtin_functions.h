#pragma once
// The functions that equations may call, by identifier: plain calls (sqr, rand, above, ...) and
// members of Math, with the number rules of JavaScript.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaro::audio_engine::video::bc {

struct RunContext;

enum BuiltinId : std::uint8_t {
  kSqr = 0,
  kSqrt = 1,
  kLog10 = 2,
  kSign = 3,
  kRand = 4,
  kRandint = 5,
  kBnot = 6,
  kPow = 7,
  kDiv = 8,
  kMod = 9,
  kBitor = 10,
  kBitand = 11,
  kSigmoid = 12,
  kBor = 13,
  kBand = 14,
  kEqual = 15,
  kAbove = 16,
  kBelow = 17,
  kIfcond = 18,
  kMathSin = 19,
  kMathCos = 20,
  kMathTan = 21,
  kMathAsin = 22,
  kMathAcos = 23,
  kMathAtan = 24,
  kMathAtan2 = 25,
  kMathAbs = 26,
  kMathFloor = 27,
  kMathCeil = 28,
  kMathRound = 29,
  kMathMin = 30,
  kMathMax = 31,
  kMathExp = 32,
  kMathLog = 33,
  kMathSqrt = 34,
  kMathPow = 35,
  kMathRandom = 36,
};

std::optional<std::uint8_t> plainFunctionId(std::string_view name);
std::optional<std::uint8_t> mathFunctionId(std::string_view name);
// count argument doubles at args; missing arguments count as NaN.
double callBuiltin(std::uint8_t id, const double* args, std::size_t count, RunContext& context);

}  // namespace tessaro::audio_engine::video::bc
