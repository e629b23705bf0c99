/*
 * Turns a JavaScript array of beats into checked entries and measures how even the grid is.
 * validateBeatGrid and readBeatGridOption run the same chain through checkBeatGrid: parse, order
 * check, tempos, uniformity. Findings collect in one GridReport passed by reference, and the tempo
 * and interval arithmetic runs only after parsing and the order check left no error, because it
 * relies on rising times. validateBeatGrid hands the report back with its errors inside, while
 * readBeatGridOption throws when there are errors. An element that is not an object, or an unknown
 * tempoMode, throws from either one.
 */
#include "rekordbox-addon/js/inputs/beat_grid_input.h"

#include <algorithm>
#include <cmath>

#include "rekordbox-addon/js/readers/property_readers.h"

namespace tessaro::exporter::rekordbox::js {
namespace {

constexpr double kBpmTimesHundredPerMs = 6000000.0;  // 6000000 / period in ms is BPM x 100
constexpr double kMaxTimeMs = 4294967295.0;
constexpr std::uint32_t kMaxMicros = 999;
constexpr std::uint32_t kMaxTempo = 65535;

double nearest(double value) { return std::round(value); }

// A period of 500 ms gives 12000, which is 120.00 BPM. The clamp comes before the cast, so a tiny
// period ends at 65535 and a huge one at 1 instead of leaving the valid range. Callers pass a
// period above zero.
std::uint32_t clampedTempo(double periodMs) {
  return static_cast<std::uint32_t>(std::clamp(nearest(kBpmTimesHundredPerMs / periodMs), 1.0, 65535.0));
}

std::string beatLabel(std::size_t i) { return "beatGrid[" + std::to_string(i) + "]"; }

// Goes through an integer because std::to_string of a double would print six decimals in the
// message.
std::string wholeNumber(double value) { return std::to_string(static_cast<long long>(nearest(value))); }

// The element at `index` of the values in ascending order.
double orderStatistic(std::vector<double> values, std::size_t index) {
  // nth_element reorders the values, so it works on the by-value parameter and the caller's order
  // survives. The index must be below the size.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

// Shared by both entry points: parse, then the order check, then tempos and uniformity, each
// step only while no error has been recorded.
std::vector<BeatGridEntry> checkBeatGrid(const Napi::Array& beats, const Napi::Object& options,
                                         GridReport& report) {
  std::vector<BeatGridEntry> list = parseBeatGrid(beats, report);
  if (report.errors.empty()) checkMonotonic(list, report);
  if (report.errors.empty()) {
    // Tempos come first because the drift figures of reportUniformity are measured against the
    // tempo of the first beat.
    applyTempoMode(options, list, report);
    reportUniformity(list, report);
  }
  return list;
}

}  // namespace

// A bad beatNumber, time or micros is recorded and parsing goes on, so one pass reports the faults
// of the whole array. Each element yields one entry, which keeps list indices equal to the indices
// in the messages.
std::vector<BeatGridEntry> parseBeatGrid(const Napi::Array& beats, GridReport& report) {
  const Napi::Env env = beats.Env();
  std::vector<BeatGridEntry> list;
  for (std::uint32_t i = 0; i < beats.Length(); ++i) {
    const Napi::Value element = beats.Get(i);
    if (!isObjectLike(element)) throw Napi::TypeError::New(env, beatLabel(i) + " must be an object");
    const auto object = element.As<Napi::Object>();
    BeatGridEntry beat;

    // Without a numeric beatNumber the position decides: index 0 is beat 1, index 5 is 5 % 4 + 1 =
    // 2.
    beat.beatNumber = static_cast<std::uint16_t>(getUint32Or(object, "beatNumber", i % 4 + 1));
    if (beat.beatNumber == 0 || beat.beatNumber > 4) {
      addItem(report.errors, "beatNumber",
              beatLabel(i) + ".beatNumber is " + std::to_string(beat.beatNumber) + " (must be 1-4)");
    }

    // The start value -1 fails the range test below, so a missing time and a non-number share its
    // error.
    double time = -1;
    if (object.Has("time")) {
      const Napi::Value value = object.Get("time");
      if (value.IsNumber()) time = value.As<Napi::Number>().DoubleValue();
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(time >= 0 && time <= kMaxTimeMs)) {
      addItem(report.errors, "time", beatLabel(i) + ".time must be a finite ms value in 0..4294967295");
      time = 0;
    }
    // Rounding once in whole microseconds lets the fraction carry into the millisecond: 1.9996 ms
    // becomes 2000 and splits into time 2, micros 0.
    auto totalMicros = static_cast<std::uint64_t>(nearest(time * 1000));
    if (object.Has("micros") && object.Get("micros").IsNumber()) {
      std::uint32_t micros = object.Get("micros").As<Napi::Number>().Uint32Value();
      if (micros > kMaxMicros) {
        addItem(report.errors, "micros",
                beatLabel(i) + ".micros is " + std::to_string(micros) +
                    " (must be 0-999; it is the remainder of a millisecond)");
        // The cap keeps the sum below from running into the next millisecond; the error is already
        // recorded.
        micros = kMaxMicros;
      }
      // An explicit micros replaces the fraction of time: 12.7 with micros 250 gives 12250, so
      // time 12 and micros 250.
      totalMicros = static_cast<std::uint64_t>(std::floor(time)) * 1000 + micros;
    }
    beat.time = static_cast<std::uint32_t>(totalMicros / 1000);
    beat.micros = static_cast<std::uint16_t>(totalMicros % 1000);
    // Zero stands for no tempo given. deriveTempo normally overwrites it, and applyTempoMode
    // reports it if it is still there.
    beat.tempo = getUint32Or(object, "tempo", 0);
    list.push_back(beat);
  }
  return list;
}

// Each beat is compared with its direct predecessor, and equal times fail as well. For 0, 500,
// 400, 450 only index 2 is reported.
void checkMonotonic(const std::vector<BeatGridEntry>& beats, GridReport& report) {
  for (std::size_t i = 1; i < beats.size(); ++i) {
    if (beats[i].timeMs() <= beats[i - 1].timeMs()) {
      addItem(report.errors, "monotonic",
              beatLabel(i) + ".time (" + std::to_string(beats[i].time) + " ms) does not come after " +
                  beatLabel(i - 1) + " (" + std::to_string(beats[i - 1].time) + " ms)");
    }
  }
}

// A steady tempo cancels out in the second difference, so what remains is unevenness. Times 0,
// 500, 1010, 1500 give 10 and 20; the element at index 1 is 20, and the result is 20 / 1.65, about
// 12.1 ms. The early return also keeps size() - 2 from wrapping.
double estimateJitter(const std::vector<BeatGridEntry>& beats) {
  if (beats.size() < 3) return 0;
  std::vector<double> secondDifferences;
  secondDifferences.reserve(beats.size() - 2);
  for (std::size_t i = 1; i + 1 < beats.size(); ++i) {
    secondDifferences.push_back(std::abs(beats[i + 1].timeMs() - 2 * beats[i].timeMs() + beats[i - 1].timeMs()));
  }
  // Computed before the call, because argument evaluation order is not fixed and the move could
  // empty the vector first.
  const std::size_t middle = secondDifferences.size() / 2;
  return orderStatistic(std::move(secondDifferences), middle) / 1.65;
}

// Least-squares slope of a line held at the first beat. Times 0, 500, 1010 give (1 * 500 + 2 *
// 1010) / (1 + 4) = 504 ms. The count must not exceed the number of beats.
double fitBeatPeriod(const std::vector<BeatGridEntry>& beats, std::size_t count) {
  if (count < 2) return 0;
  const double first = beats[0].timeMs();
  double numerator = 0;
  double denominator = 0;
  for (std::size_t i = 1; i < count; ++i) {
    numerator += static_cast<double>(i) * (beats[i].timeMs() - first);
    denominator += static_cast<double>(i) * static_cast<double>(i);
  }
  return denominator > 0 ? numerator / denominator : 0;
}

// Anchored at the first beat like fitBeatPeriod, so its period can be tested directly: 0, 500,
// 1010 against 504 ms are off by 4 and 2, giving 4.
double maxGridDrift(const std::vector<BeatGridEntry>& beats, std::size_t count, double period) {
  if (count < 2) return 0;
  const double first = beats[0].timeMs();
  double largest = 0;
  for (std::size_t i = 1; i < count; ++i) {
    largest = std::max(largest, std::abs(beats[i].timeMs() - (first + static_cast<double>(i) * period)));
  }
  return largest;
}

void deriveTempo(std::vector<BeatGridEntry>& beats) {
  const std::size_t n = beats.size();
  // A single beat has no interval to derive from and keeps the tempo it came with.
  if (n < 2) return;
  // Local tempo over up to four beats on each side.
  std::vector<std::uint32_t> local(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The window shrinks at both ends instead of wrapping below zero: index 1 of 10 beats spans 0
    // to 5, five intervals. With at least two beats hi is above lo, so the division is sound.
    const std::size_t lo = i >= 4 ? i - 4 : 0;
    const std::size_t hi = std::min(i + 4, n - 1);
    const double span = beats[hi].timeMs() - beats[lo].timeMs();
    local[i] = span > 0 ? clampedTempo(span / static_cast<double>(hi - lo)) : beats[i].tempo;
  }
  for (std::size_t i = 0; i < n; ++i) beats[i].tempo = local[i];

  // The longest leading stretch that one period fits within the tolerance shares one tempo.
  const double tolerance = std::max(5 * estimateJitter(beats), 5.0);
  // The tolerance never falls below 5 ms, so a grid without measurable jitter still accepts small
  // drift. A period of zero never fits.
  auto fits = [&](std::size_t count, double period) {
    return period > 0 && maxGridDrift(beats, count, period) <= tolerance;
  };
  // The search starts from the first nine beats, or from the whole grid if it is shorter, without
  // testing them against the tolerance.
  std::size_t k = std::min<std::size_t>(n, 9);
  double period = fitBeatPeriod(beats, k);
  // The stretch doubles while it fits; with 30 beats it goes 9, 18, 30. The period moves together
  // with k, so it belongs to the accepted count.
  while (k < n) {
    const std::size_t doubled = std::min(2 * k, n);
    const double doubledPeriod = fitBeatPeriod(beats, doubled);
    if (!fits(doubled, doubledPeriod)) break;
    k = doubled;
    period = doubledPeriod;
  }
  // If the doubling stopped early, this is the count that just failed. Bisection keeps k accepted
  // and upper refused until they are neighbours: 18 and 36 try 27 first. If k reached n, the loop
  // does not run.
  std::size_t upper = std::min(2 * k, n);
  while (upper - k > 1) {
    const std::size_t middle = k + (upper - k) / 2;
    const double middlePeriod = fitBeatPeriod(beats, middle);
    if (fits(middle, middlePeriod)) {
      k = middle;
      period = middlePeriod;
    } else {
      upper = middle;
    }
  }
  // Beats from index k on keep their local tempo.
  if (period > 0) {
    const std::uint32_t tempo = clampedTempo(period);
    for (std::size_t i = 0; i < k; ++i) beats[i].tempo = tempo;
  }
}

// A missing, empty or non-string tempoMode means derived. The range check runs in both modes, so
// it also catches a lone beat without a tempo.
void applyTempoMode(const Napi::Object& options, std::vector<BeatGridEntry>& beats, GridReport& report) {
  const std::string mode = getStringOr(options, "tempoMode");
  if (!mode.empty() && mode != "derived" && mode != "given") {
    throw Napi::TypeError::New(options.Env(), "tempoMode must be 'derived' or 'given'");
  }
  if (mode != "given") deriveTempo(beats);
  for (std::size_t i = 0; i < beats.size(); ++i) {
    if (beats[i].tempo == 0 || beats[i].tempo > kMaxTempo) {
      addItem(report.errors, "tempo",
              beatLabel(i) + ".tempo is " + std::to_string(beats[i].tempo) + " (must be 1-65535, BPM x100)");
    }
  }
}

void reportUniformity(const std::vector<BeatGridEntry>& beats, GridReport& report) {
  const std::size_t n = beats.size();
  report.beats = n;
  if (n < 2) return;
  std::vector<double> intervals;
  intervals.reserve(n - 1);
  for (std::size_t i = 0; i + 1 < n; ++i) intervals.push_back(beats[i + 1].timeMs() - beats[i].timeMs());
  // With an even number of intervals this is the upper middle one: 490, 500, 510, 520 give 510,
  // and the largest deviation is then 20 / 510, about 3.9 %.
  report.medianIntervalMs = orderStatistic(intervals, (n - 1) / 2);
  if (report.medianIntervalMs > 0) {
    for (double interval : intervals) {
      report.maxDeviationPct =
          std::max(report.maxDeviationPct, std::abs(interval - report.medianIntervalMs) / report.medianIntervalMs * 100);
    }
  }

  std::size_t breaks = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    // After 4 the expected number is 4 % 4 + 1 = 1. The grid may begin on any of the four numbers
    // without counting as a break.
    if (beats[i + 1].beatNumber != beats[i].beatNumber % 4 + 1) ++breaks;
  }
  if (breaks > 0) {
    addItem(report.warnings, "barPhase",
            std::to_string(breaks) + " break(s) in the 1,2,3,4 bar cycle - the downbeat shifts mid-track");
  }

  // The tempo can be zero here, since this step still runs after applyTempoMode recorded an error.
  // The drift figures then stay 0.
  const std::uint32_t firstTempo = beats[0].tempo;
  if (firstTempo != 0) {
    const double period = kBpmTimesHundredPerMs / firstTempo;
    const double first = beats[0].timeMs();
    std::vector<double> drift(n);
    for (std::size_t i = 0; i < n; ++i) drift[i] = std::abs(beats[i].timeMs() - (first + static_cast<double>(i) * period));
    // The maximum is read first because the next line moves the vector away.
    report.uniformDriftMs = *std::max_element(drift.begin(), drift.end());
    report.medianDriftMs = orderStatistic(std::move(drift), n / 2);
  }

  if (report.maxDeviationPct > 1) {
    addItem(report.warnings, "nonUniform",
            "beat spacing varies by up to " + wholeNumber(report.maxDeviationPct) +
                "% - every rekordbox grid is uniform, so players that reconstruct the grid from tempo will drift up "
                "to " +
                wholeNumber(report.uniformDriftMs) + " ms");
  }
}

Napi::Array warningsToJs(Napi::Env env, const std::vector<ReportItem>& items) {
  Napi::Array list = Napi::Array::New(env, items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    Napi::Object item = Napi::Object::New(env);
    item.Set("code", Napi::String::New(env, items[i].code));
    item.Set("message", Napi::String::New(env, items[i].message));
    list.Set(i, item);
  }
  return list;
}

std::string joinMessages(const std::vector<ReportItem>& items) {
  std::string joined;
  for (const ReportItem& item : items) {
    if (!joined.empty()) joined += "; ";
    joined += item.message;
  }
  return joined;
}

Napi::Object gridReportToJs(Napi::Env env, const GridReport& report) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("errors", warningsToJs(env, report.errors));
  object.Set("warnings", warningsToJs(env, report.warnings));
  object.Set("beats", Napi::Number::New(env, static_cast<double>(report.beats)));
  object.Set("medianIntervalMs", Napi::Number::New(env, report.medianIntervalMs));
  object.Set("maxDeviationPct", Napi::Number::New(env, report.maxDeviationPct));
  object.Set("uniformDriftMs", Napi::Number::New(env, report.uniformDriftMs));
  object.Set("medianDriftMs", Napi::Number::New(env, report.medianDriftMs));
  return object;
}

Napi::Value validateBeatGrid(const Napi::CallbackInfo& info) {
  const Napi::Env env = info.Env();
  if (!info[0].IsArray()) throw Napi::TypeError::New(env, "expected (beats: array, [opts])");
  // An absent or non-object second argument becomes an empty object, which selects derived tempos.
  const Napi::Object options = isObjectLike(info[1]) ? info[1].As<Napi::Object>() : Napi::Object::New(env);
  const auto beats = info[0].As<Napi::Array>();
  GridReport report;
  if (beats.Length() == 0) {
    addItem(report.warnings, "emptyGrid", "beatGrid is empty - no PQTZ/PQT2 would be written");
  } else {
    checkBeatGrid(beats, options, report);
  }
  return gridReportToJs(env, report);
}

// tempoMode is read from the same options object as beatGrid. Warnings stay in the caller's report
// and do not stop the generation; errors do.
std::vector<BeatGridEntry> readBeatGridOption(const Napi::Object& options, GridReport& report) {
  if (!options.Has("beatGrid")) return {};
  const Napi::Value value = options.Get("beatGrid");
  if (!value.IsArray()) return {};
  const auto beats = value.As<Napi::Array>();
  if (beats.Length() == 0) {
    addItem(report.warnings, "emptyGrid", "beatGrid is empty - no PQTZ/PQT2 written");
    return {};
  }
  std::vector<BeatGridEntry> list = checkBeatGrid(beats, options, report);
  if (!report.errors.empty()) {
    throw Napi::Error::New(options.Env(), "invalid beatGrid: " + joinMessages(report.errors));
  }
  return list;
}

}  // namespace tessaro::exporter::rekordbox::js
