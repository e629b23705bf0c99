// Measurements of the ordering search, each printed against its peer from the same run:
// - quality: for random crates of 6 to 9 tracks, the value of the order found against the exhaustive
//   optimum under the same scoring (the search's own order value with key-shift planning);
// - time: for crates of 100, 500, 2,000 and 5,000 tracks on 8 threads, how long a call with a 1-s
//   limit takes against the limit, and a call with no time at all (the start-up cost);
// - short search: for 500 and 2,000 tracks on 8 threads, the value of a 1-s search against a 20-s
//   search, both checked against scoreOrders of the returned order;
// - scaling: the same work at 1, 4 and 8 threads, taken in turns: one fixed list of orders valued by
//   threads that take blocks of it from one shared counter, each way (without and with key-shift
//   planning), and the speed-up of the medians against one thread; beside it, the same harness's
//   8-thread speed-up for pure arithmetic and for random reads over the crate's matrices (what this
//   machine's threads give at all).
// Each figure comes with its median and worst over repetitions. Run it pinned to 8 cores
// (taskset -c 0-7); "harmonize_bench quick" repeats less, "harmonize_bench full" more.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <numeric>
#include <cstring>
#include <ctime>
#include <barrier>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "harmonize-addon/engine/search/harmonize_search.h"
#include "harmonize-addon/engine/search/linear_congruential_generator.h"
#include "harmonize-addon/engine/search/monotonic_clock.h"
#include "harmonize-addon/engine/scoring/order_scoring.h"
#include "harmonize-addon/engine/scoring/order_value.h"
#include "harmonize-addon/engine/scoring/scoring_context.h"

namespace th = tso::harmonize;

namespace {

constexpr double qualityTimeLimitMs = 200.0;
constexpr int cratesPerSize = 8;

// A crate of club tempos (some at half or double time) and random keys, the same for equal seeds.
std::vector<th::Track> randomCrate(int size, std::uint64_t seed) {
  th::LinearCongruentialGenerator random(seed);
  std::vector<th::Track> crate;
  for (int i = 0; i < size; ++i) {
    th::Track track;
    track.id = "t" + std::to_string(i);
    track.bpm = 118.0 + static_cast<double>(random.draw() % 1500) / 100.0;
    if (random.draw() % 10 == 0) track.bpm /= 2.0;
    track.key = static_cast<std::int32_t>(random.draw() % 24);
    crate.push_back(track);
  }
  return crate;
}

th::OrderValueParams plannerParams(const th::ScoringContext& context, const th::HarmonizeSettings& settings) {
  return th::orderValueParams(context, settings.tempoFlowWeight, context.keyShiftPlanner.get());
}

// The order value of a result's track ids (every track is its own group here).
double valueOfIds(const th::ScoringContext& context, const th::OrderValueParams& params,
                  const std::vector<std::string>& ids) {
  std::unordered_map<std::string, int> groupOf;
  for (std::size_t g = 0; g < context.groups.size(); ++g) groupOf[context.groups[g].tracks.front().id] = static_cast<int>(g);
  std::vector<int> order;
  for (const std::string& id : ids) order.push_back(groupOf.at(id));
  return th::orderValue(params, order.data(), static_cast<int>(order.size()));
}

double exhaustiveOptimum(const th::ScoringContext& context, const th::OrderValueParams& params) {
  std::vector<int> order(context.freeGroups.begin(), context.freeGroups.end());
  double best = -1e300;
  do {
    best = std::max(best, th::orderValue(params, order.data(), static_cast<int>(order.size())));
  } while (std::next_permutation(order.begin(), order.end()));
  return best;
}

void measureQuality() {
  std::printf("quality: order found in %.0f ms against the exhaustive optimum (mean ratio of values)\n",
              qualityTimeLimitMs);
  for (int size = 6; size <= 9; ++size) {
    double ratioSum = 0.0;
    double worst = 1e300;
    int compared = 0;
    for (int c = 0; c < cratesPerSize; ++c) {
      const std::vector<th::Track> crate = randomCrate(size, 1000 * static_cast<std::uint64_t>(size) + c);
      th::HarmonizeSettings settings;
      settings.timeLimit = qualityTimeLimitMs;
      const th::ScoringContext context = th::buildScoringContext(settings, crate);
      const th::OrderValueParams params = plannerParams(context, settings);
      const double optimum = exhaustiveOptimum(context, params);
      if (!(optimum > 0.0)) continue;  // a ratio only means something against a positive optimum
      const std::vector<th::HarmonizeResult> results = th::harmonizeVariations(settings, crate, {});
      const double ratio = valueOfIds(context, params, results.front().order) / optimum;
      ratioSum += ratio;
      worst = std::min(worst, ratio);
      ++compared;
    }
    std::printf("  %d tracks: mean ratio %.4f, worst %.4f, over %d crates\n", size,
                compared > 0 ? ratioSum / compared : 0.0, compared > 0 ? worst : 0.0, compared);
    const std::string label = "quality " + std::to_string(size) + " tracks found / optimum";
    if (compared > 0) {
      printRatio(label, ratioSum / compared, "worst crate", worst);
    } else {
      printUnmeasuredRatio(label, "no crate with a positive optimum");
    }
  }
}

int repetitions = 2;

// The crates of the measurements: tempos 100 to 139.99 bpm, keys 0 to 23.
std::vector<th::Track> clubCrate(int size, std::uint64_t seed) {
  th::LinearCongruentialGenerator random(seed);
  std::vector<th::Track> crate;
  for (int i = 0; i < size; ++i) {
    th::Track track;
    track.id = "t" + std::to_string(i);
    track.bpm = 100.0 + static_cast<double>(random.draw() % 4000) / 100.0;
    track.key = static_cast<std::int32_t>(random.draw() % 24);
    crate.push_back(track);
  }
  return crate;
}

struct Spread {
  double median = 0.0;
  double worst = 0.0;
};

// Worst is the largest value, or with `lowIsWorst` the smallest.
Spread spreadOf(std::vector<double> values, bool lowIsWorst = false) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, lowIsWorst ? values.front() : values.back()};
}

struct Call {
  double elapsedMs = 0.0;
  double score = 0.0;
  bool scoreMatches = false;  // the reported score is scoreOrders' total of the returned order
};

Call harmonizeOnce(const std::vector<th::Track>& crate, double limitMs, int threads) {
  th::HarmonizeSettings settings;
  settings.timeLimit = limitMs;
  settings.threads = threads;
  const double start = th::monotonicNowMs();
  const std::vector<th::HarmonizeResult> results = th::harmonizeVariations(settings, crate, {});
  Call call;
  call.elapsedMs = th::monotonicNowMs() - start;
  call.score = results.front().score;
  call.scoreMatches = th::scoreOrders(settings, crate, {results.front().order}).front().total == call.score;
  return call;
}

void measureTime() {
  constexpr double limit = 1000.0;
  std::printf("time: a call with a %.0f ms limit on 8 threads against the limit, and one with no time (start-up)"
              " (median and worst of %d)\n", limit, repetitions);
  for (const int size : {100, 500, 2000, 5000}) {
    const std::vector<th::Track> crate = clubCrate(size, 52 + static_cast<std::uint64_t>(size));
    std::vector<double> limited;
    std::vector<double> startUp;
    for (int r = 0; r < repetitions; ++r) {
      limited.push_back(harmonizeOnce(crate, limit, 8).elapsedMs);
      startUp.push_back(harmonizeOnce(crate, 0.0, 8).elapsedMs);
    }
    const Spread call = spreadOf(limited);
    const Spread first = spreadOf(startUp);
    std::printf("  %4d tracks: %7.1f ms (worst %7.1f) = x%.3f (worst x%.3f) of the limit; start-up %6.1f ms (worst"
                " %6.1f)\n", size, call.median, call.worst, call.median / limit, call.worst / limit, first.median,
                first.worst);
    printRatio("time " + std::to_string(size) + " tracks call beyond start-up / limit",
               (call.median - first.median) / limit, "worst call beyond start-up / limit",
               (call.worst - first.median) / limit);
  }
}

void measureShortSearch() {
  std::printf("short search: value of a 1-s search against a 20-s search on 8 threads (median and worst of %d)\n",
              repetitions);
  for (const int size : {500, 2000}) {
    const std::vector<th::Track> crate = clubCrate(size, 52 + static_cast<std::uint64_t>(size));
    std::vector<double> shortValues;
    std::vector<double> longValues;
    bool matches = true;
    for (int r = 0; r < repetitions; ++r) {
      const Call shortCall = harmonizeOnce(crate, 1000.0, 8);
      const Call longCall = harmonizeOnce(crate, 20000.0, 8);
      shortValues.push_back(shortCall.score);
      longValues.push_back(longCall.score);
      matches = matches && shortCall.scoreMatches && longCall.scoreMatches;
    }
    const Spread shortSpread = spreadOf(shortValues, true);
    const Spread longSpread = spreadOf(longValues, true);
    std::printf("  %4d tracks: 1 s %10.1f (worst %10.1f), 20 s %10.1f (worst %10.1f); 1 s below 20 s by %.3f %%"
                " (worst %.3f %%); scores are scoreOrders' totals: %s\n", size, shortSpread.median, shortSpread.worst,
                longSpread.median, longSpread.worst, 100.0 * (1.0 - shortSpread.median / longSpread.median),
                100.0 * (1.0 - shortSpread.worst / longSpread.median), matches ? "yes" : "NO");
    const std::string label = "short search " + std::to_string(size) + " tracks 1-s / 20-s value";
    if (matches) {
      printRatio(label, shortSpread.median / longSpread.median, "worst 1-s / median 20-s",
                 shortSpread.worst / longSpread.median);
    } else {
      printUnmeasuredRatio(label, "a reported score is not scoreOrders' total");
    }
  }
}

int scalingRepetitions = 3;
// Where the values go, so that no valuation is optimised away.
volatile double valuationSink = 0.0;

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct BlockedRun {
  double wallMs = 0.0;
  double busiestCpuMs = 0.0;  // CPU time of the thread that worked longest
};

// `count` items of work done at once by `threads` threads, each taking the next block of items from one
// shared counter until none is left; `work(begin, end)` does one block and returns a sum that keeps it
// from being optimised away. The search runs its threads to one deadline, so a thread that runs slower
// holds up no other; with fixed equal shares the slowest thread would set the time, and on a shared
// host a core can run at half speed for spells of 0.1 s to seconds whatever the process does. The threads
// are made before the clock starts and each writes its results into its own cache line, as the
// counter has its own. Wall time includes whatever else the machine runs on the same cores; the
// busiest thread's CPU time does not.
template <typename Work>
BlockedRun timeInBlocks(std::size_t count, int threads, const Work& work) {
  struct alignas(64) Slot {
    double sum = 0.0;
    double cpuMs = 0.0;
  };
  struct alignas(64) NextItem {
    std::atomic<std::size_t> index{0};
  };
  std::vector<Slot> slots(static_cast<std::size_t>(threads));
  NextItem next;
  // About 64 blocks a thread: the last block in flight is a small part of any thread's time, and the
  // counter is taken rarely enough not to matter.
  const std::size_t block = std::max<std::size_t>(1, count / (64 * static_cast<std::size_t>(threads)));
  std::barrier ready(threads + 1);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      ready.arrive_and_wait();
      const double cpuStart = threadCpuMs();
      double sum = 0.0;
      for (;;) {
        const std::size_t begin = next.index.fetch_add(block, std::memory_order_relaxed);
        if (begin >= count) break;
        sum += work(begin, std::min(count, begin + block));
      }
      Slot& slot = slots[static_cast<std::size_t>(t)];
      slot.sum = sum;
      slot.cpuMs = threadCpuMs() - cpuStart;
    });
  }
  ready.arrive_and_wait();
  const double start = th::monotonicNowMs();
  for (std::thread& thread : running) thread.join();
  BlockedRun run;
  run.wallMs = th::monotonicNowMs() - start;
  for (const Slot& slot : slots) {
    valuationSink = valuationSink + slot.sum;
    run.busiestCpuMs = std::max(run.busiestCpuMs, slot.cpuMs);
  }
  return run;
}

// Valuations of the list's orders (taken in turn) from `begin` to `end`.
double valueOrders(const th::OrderValueParams& params, const std::vector<std::vector<int>>& orders, std::size_t begin,
                   std::size_t end) {
  double sum = 0.0;
  for (std::size_t i = begin; i < end; ++i) {
    const std::vector<int>& order = orders[i % orders.size()];
    sum += th::orderValue(params, order.data(), static_cast<int>(order.size()));
  }
  return sum;
}

// Median and worst wall and busiest-CPU times of `scalingRepetitions` runs.
struct ScalingFigures {
  Spread wall;
  Spread cpu;
};

// The figures of each thread count, in the order given. The counts take turns, one run each in every
// repetition, so that all of them meet the same spells of a slower machine.
template <typename Work>
std::vector<ScalingFigures> timeInTurns(std::size_t count, const std::vector<int>& threadCounts, const Work& work) {
  std::vector<std::vector<double>> walls(threadCounts.size());
  std::vector<std::vector<double>> cpus(threadCounts.size());
  for (int r = 0; r < scalingRepetitions; ++r) {
    for (std::size_t k = 0; k < threadCounts.size(); ++k) {
      const BlockedRun run = timeInBlocks(count, threadCounts[k], work);
      walls[k].push_back(run.wallMs);
      cpus[k].push_back(run.busiestCpuMs);
    }
  }
  std::vector<ScalingFigures> figures;
  for (std::size_t k = 0; k < threadCounts.size(); ++k) figures.push_back({spreadOf(walls[k]), spreadOf(cpus[k])});
  return figures;
}

// Enough items of `work` for about 400 ms on one thread.
template <typename Work>
std::size_t calibratedCount(const Work& work) {
  std::size_t count = 1024;
  for (;;) {
    const double start = th::monotonicNowMs();
    valuationSink = valuationSink + work(0, count);
    const double elapsed = th::monotonicNowMs() - start;
    if (elapsed >= 50.0) return static_cast<std::size_t>(static_cast<double>(count) * 400.0 / elapsed);
    count *= 2;
  }
}

// What 8 threads of this machine give at all, in the same harness: (a) arithmetic that touches no
// memory, (b) independent random reads over the crate's three matrices, as the valuations of random
// orders read them.
void printMachinePeers(const th::ScoringContext& context) {
  const auto arithmetic = [](std::size_t begin, std::size_t end) {
    std::uint64_t state = begin * 0x9E3779B97F4A7C15ULL + 1;
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
      for (int k = 0; k < 16; ++k) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        sum += static_cast<double>(state >> 40);
      }
    }
    return sum;
  };
  const double* const bases[3] = {context.transitions.values.data(), context.tempoDrops.values.data(),
                                  context.keyScores.values.data()};
  const std::uint64_t entries = context.transitions.values.size();
  const auto randomReads = [&bases, entries](std::size_t begin, std::size_t end) {
    std::uint64_t state = begin * 0x9E3779B97F4A7C15ULL + 1;
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const std::uint64_t which = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(state >> 8)) * 3) >> 32;
      const std::uint64_t entry = ((state >> 32) * entries) >> 32;
      sum += bases[which][entry];
    }
    return sum;
  };
  const auto speedUps = [](const auto& work) {
    const std::vector<ScalingFigures> figures = timeInTurns(calibratedCount(work), {1, 8}, work);
    const ScalingFigures& one = figures[0];
    const ScalingFigures& eight = figures[1];
    return std::pair{one.wall.median / eight.wall.median, one.cpu.median / eight.cpu.median};
  };
  const auto [arithmeticWall, arithmeticCpu] = speedUps(arithmetic);
  const auto [readsWall, readsCpu] = speedUps(randomReads);
  const double megabytes = 3.0 * static_cast<double>(entries) * sizeof(double) / 1e6;
  std::printf("  %4d tracks, the machine's own 8-thread speed-up for arithmetic x%.2f (CPU x%.2f) / for random reads"
              " of %.1f MB x%.2f (CPU x%.2f)\n", context.groupCount, arithmeticWall, arithmeticCpu, megabytes,
              readsWall, readsCpu);
}

void measureScaling() {
  std::printf("scaling: one list of orders valued at 1, 4 and 8 threads, which take it in blocks (median and worst"
              " of %d repetitions, the thread counts in turns); speed-up of the median wall time, and of the busiest"
              " thread's CPU time\n", scalingRepetitions);
  for (const int size : {100, 500, 2000, 5000}) {
    const std::vector<th::Track> crate = randomCrate(size, 77 + static_cast<std::uint64_t>(size));
    th::HarmonizeSettings settings;
    const th::ScoringContext context = th::buildScoringContext(settings, crate);
    const th::OrderValueParams plain = th::orderValueParams(context, settings.tempoFlowWeight, nullptr);
    const th::OrderValueParams planned = plannerParams(context, settings);
    printMachinePeers(context);
    for (const auto& [label, params] : {std::pair{"without planning", &plain}, std::pair{"with planning", &planned}}) {
      // As many valuations as one thread makes in about 400 ms, of up to 1,024 random orders.
      th::LinearCongruentialGenerator random(5 + static_cast<std::uint64_t>(size));
      std::vector<int> order(context.freeGroups.begin(), context.freeGroups.end());
      std::vector<std::vector<int>> orders;
      std::size_t count = 0;
      const double calibrationEnd = th::monotonicNowMs() + 400.0;
      while (th::monotonicNowMs() < calibrationEnd || count < 8) {
        if (orders.size() < 1024) {
          for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[random.draw() % i]);
          orders.push_back(order);
        }
        const std::vector<int>& valued = orders[count % orders.size()];
        valuationSink = valuationSink + th::orderValue(*params, valued.data(), static_cast<int>(valued.size()));
        ++count;
      }
      const auto work = [&](std::size_t begin, std::size_t end) { return valueOrders(*params, orders, begin, end); };
      const std::vector<int> threadCounts{1, 4, 8};
      const std::vector<ScalingFigures> figures = timeInTurns(count, threadCounts, work);
      const Spread& singleWall = figures.front().wall;
      const Spread& singleCpu = figures.front().cpu;
      for (std::size_t k = 0; k < threadCounts.size(); ++k) {
        const int threads = threadCounts[k];
        const Spread& wall = figures[k].wall;
        const Spread& cpu = figures[k].cpu;
        std::printf("  %4d tracks, %s, %d thread%s: %zu valuations in %7.1f ms (worst %7.1f), speed-up x%.2f (worst"
                    " x%.2f); CPU x%.2f (worst x%.2f)\n", size, label, threads, threads == 1 ? " " : "s", count,
                    wall.median, wall.worst, singleWall.median / wall.median, singleWall.median / wall.worst,
                    singleCpu.median / cpu.median, singleCpu.median / cpu.worst);
        if (threads == 8) {
          printRatio("scaling " + std::to_string(size) + " tracks " + label + " 1 / 8 threads",
                     singleWall.median / wall.median, "median 1 / worst 8 threads", singleWall.median / wall.worst);
        }
      }
    }
  }
}

}  // namespace

// Arguments: "quick" repeats each measurement once (the scaling's three times), "full" three times (the
// scaling's five); naming sections (quality, time, short, scaling) runs only those.
int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure shows as soon as it is measured
  std::vector<std::string> sections;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "quick") == 0) {
      repetitions = 1;
    } else if (std::strcmp(argv[a], "full") == 0) {
      repetitions = 3;
      scalingRepetitions = 5;
    } else {
      sections.emplace_back(argv[a]);
    }
  }
  const auto wanted = [&](const char* name) {
    return sections.empty() || std::find(sections.begin(), sections.end(), name) != sections.end();
  };
  if (wanted("quality")) measureQuality();
  if (wanted("time")) measureTime();
  if (wanted("short")) measureShortSearch();
  if (wanted("scaling")) measureScaling();
  return 0;
}
