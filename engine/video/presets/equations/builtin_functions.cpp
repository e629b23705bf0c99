/*
 * Resolves function names to numeric ids and evaluates a builtin from its id and an array of
 * doubles. Plain names and Math members have separate tables because shared names behave
 * differently: plain sqrt takes the absolute value first, while the Math one gives NaN below zero.
 * Evaluation keeps no state of its own; the random functions advance the state that the run
 * context points to.
 */
#include "engine/video/presets/equations/builtin_functions.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/video/presets/equations/run_context.h"
#include "engine/video/presets/next_random.h"

namespace tessaro::audio_engine::video::bc {
namespace {

namespace js = core::jsmath;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

constexpr std::pair<std::string_view, std::uint8_t> kPlain[] = {
    {"sqr", kSqr},         {"sqrt", kSqrt},     {"log10", kLog10},     {"sign", kSign},    {"rand", kRand},
    {"randint", kRandint}, {"bnot", kBnot},     {"pow", kPow},         {"div", kDiv},      {"mod", kMod},
    {"bitor", kBitor},     {"bitand", kBitand}, {"sigmoid", kSigmoid}, {"bor", kBor},      {"band", kBand},
    {"equal", kEqual},     {"above", kAbove},   {"below", kBelow},     {"ifcond", kIfcond}};

constexpr std::pair<std::string_view, std::uint8_t> kMath[] = {
    {"sin", kMathSin},     {"cos", kMathCos},     {"tan", kMathTan},      {"asin", kMathAsin},   {"acos", kMathAcos},
    {"atan", kMathAtan},   {"atan2", kMathAtan2}, {"abs", kMathAbs},      {"floor", kMathFloor}, {"ceil", kMathCeil},
    {"round", kMathRound}, {"min", kMathMin},     {"max", kMathMax},      {"exp", kMathExp},     {"log", kMathLog},
    {"sqrt", kMathSqrt},   {"pow", kMathPow},     {"random", kMathRandom}};

template <std::size_t N>
std::optional<std::uint8_t> lookUp(const std::pair<std::string_view, std::uint8_t> (&table)[N], std::string_view name) {
  for (const auto& [text, id] : table) {
    if (text == name) return id;
  }
  return std::nullopt;
}

// Anything within 0.00001 of zero counts as false, and so does NaN, because the comparison fails.
bool truthy(double x) { return std::fabs(x) > 0.00001; }

// Flooring first makes -1.5 become -2, where plain truncation would give -1.
std::uint32_t bits32(double x) { return static_cast<std::uint32_t>(jsmath::toUint32(std::floor(x))); }

// A limit of 5.7 scales the draw by 5, and a limit below 1 leaves it unscaled. NaN fails the f < 1
// test and makes the result NaN, but a number is still drawn.
double rand(double x, RunContext& context) {
  const double f = std::floor(x);
  const double r = nextRandom(*context.randomState);
  return f < 1 ? r : r * f;
}

}  // namespace

std::optional<std::uint8_t> plainFunctionId(std::string_view name) { return lookUp(kPlain, name); }
std::optional<std::uint8_t> mathFunctionId(std::string_view name) { return lookUp(kMath, name); }

double callBuiltin(std::uint8_t id, const double* args, std::size_t count, RunContext& context) {
  const double x = count > 0 ? args[0] : kNaN;
  const double y = count > 1 ? args[1] : kNaN;
  const double c = count > 2 ? args[2] : kNaN;
  switch (id) {
    case kSqr:
      return x * x;
    case kSqrt:
      return std::sqrt(std::fabs(x));
    case kLog10:
      return js::log(x) * 0.4342944819032518;
    case kSign:
      // NaN fails both comparisons and gives 0.
      return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0;
    case kRand:
      return rand(x, context);
    case kRandint:
      return std::floor(rand(x, context));
    case kBnot:
      return std::fabs(x) < 0.00001 ? 1.0 : 0.0;
    case kPow: {
      const double p = js::pow(x, y);
      // Results that are not finite become 0, so pow(0, -1) is 0 here but infinity through
      // kMathPow.
      return std::isinf(p) || std::isnan(p) ? 0.0 : p;
    }
    case kDiv:
      return y == 0 ? 0.0 : x / y;
    case kMod:
      // Both operands are floored and the result takes the dividend's sign: mod(-7.5, 3) is
      // fmod(-8, 3) = -2.
      return y == 0 ? 0.0 : std::fmod(std::floor(x), std::floor(y));
    case kBitor:
      // The signed cast makes a result with bit 31 set negative, as JavaScript's | does.
      return static_cast<double>(static_cast<std::int32_t>(bits32(x) | bits32(y)));
    case kBitand:
      return static_cast<double>(static_cast<std::int32_t>(bits32(x) & bits32(y)));
    case kSigmoid: {
      const double t = js::exp(-x * y);
      // exp never goes below zero, so only a NaN fails this test, and it yields 0.
      return std::fabs(t + 1) > 0.00001 ? 1 / (t + 1) : 0.0;
    }
    case kBor:
      return truthy(x) || truthy(y) ? 1.0 : 0.0;
    case kBand:
      return truthy(x) && truthy(y) ? 1.0 : 0.0;
    case kEqual:
      // Two infinities of the same sign do not count as equal, since their difference is NaN.
      return std::fabs(x - y) < 0.00001 ? 1.0 : 0.0;
    case kAbove:
      return x > y ? 1.0 : 0.0;
    case kBelow:
      return x < y ? 1.0 : 0.0;
    case kIfcond:
      // Both choices were evaluated as arguments before the call, so this only selects a value; it
      // does not skip the other one's assignments.
      if (truthy(x)) return count >= 2 ? y : kNaN;
      return count >= 3 ? c : kNaN;
    case kMathSin:
      return js::sin(x);
    case kMathCos:
      return js::cos(x);
    case kMathTan:
      return js::tan(x);
    case kMathAsin:
      return js::asin(x);
    case kMathAcos:
      return js::acos(x);
    case kMathAtan:
      return js::atan(x);
    case kMathAtan2:
      return js::atan2(x, y);
    case kMathAbs:
      return std::fabs(x);
    case kMathFloor:
      return std::floor(x);
    case kMathCeil:
      return std::ceil(x);
    case kMathRound:
      return jsmath::round(x);
    case kMathMin: {
      // Starting at infinity makes a call without arguments return infinity, as Math.min() does.
      // The loop reads args directly because there may be more than the three values unpacked
      // above.
      double result = std::numeric_limits<double>::infinity();
      for (std::size_t i = 0; i < count; ++i) result = jsmath::min(result, args[i]);
      return result;
    }
    case kMathMax: {
      double result = -std::numeric_limits<double>::infinity();
      for (std::size_t i = 0; i < count; ++i) result = jsmath::max(result, args[i]);
      return result;
    }
    case kMathExp:
      return js::exp(x);
    case kMathLog:
      return js::log(x);
    case kMathSqrt:
      return std::sqrt(x);
    case kMathPow:
      return js::pow(x, y);
    case kMathRandom:
      return nextRandom(*context.randomState);
    default:
      return kNaN;
  }
}

}  // namespace tessaro::audio_engine::video::bc
