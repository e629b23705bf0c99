/*
 * Searches for a high-valued order of track groups within a time limit and returns it, followed by
 * up to the wanted number of alternatives. The call builds the scoring model and a start order by
 * tempo, then runs either a striped search or timed phases, where worker threads may add their
 * finds to a shared pool. Results are made from these finds, and the main one is polished in the
 * time left. Orders hold the free groups alone; the fixed ends return when a result is made.
 * Deadlines count from the creation of the search object.
 */
#include "harmonize-addon/engine/search/harmonize_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "harmonize-addon/engine/scoring/adjacency_set.h"
#include "harmonize-addon/engine/clusters/bounded_width_search.h"
#include "harmonize-addon/engine/search/monotonic_clock.h"
#include "harmonize-addon/engine/search/order_pool.h"
#include "harmonize-addon/engine/search/order_refinement.h"
#include "harmonize-addon/engine/scoring/order_value.h"
#include "harmonize-addon/engine/search/parallel_rows.h"
#include "harmonize-addon/engine/search/progress_reporter.h"
#include "harmonize-addon/engine/scoring/scoring_context.h"
#include "harmonize-addon/engine/search/search_counters.h"
#include "harmonize-addon/engine/search/striped_search.h"
#include "harmonize-addon/engine/music/tempo_flow.h"
#include "platform/os/threads/processor_affinity.h"

namespace tso::harmonize {
namespace {

// Seeds are the kick number times the stride plus a seed of the phase, in unsigned arithmetic that
// wraps on overflow. The same kick number of a phase thus gives the same seed in every run, while
// the different phase seeds keep the phases from repeating each other's kicks.
constexpr std::uint64_t kickStride = 0x100000001B3ULL;
constexpr std::uint64_t mainKickSeed = 0xC0FFEEULL;
constexpr std::uint64_t polishKickSeed = 0xA5A5A5A5ULL;
constexpr std::uint64_t goldenStride = 0x9E3779B97F4A7C15ULL;
constexpr int maxSearchThreads = 64;
// From this many free groups on, a run without variations searches with StripedSearch: the full
// valuations of the phases cost a pass per step there, and the variations need the phases' pool.
constexpr std::size_t largeCrateGroups = 64;

// Sorting keys that keep a strict weak order when a value is NaN.
double ascendingKey(double value) { return std::isnan(value) ? -std::numeric_limits<double>::infinity() : value; }

// The factor multiplies the tempo-flow weight of the settings: at a weight of 0.5 the two variants
// below search with 0 and 2.
struct LabelledVariant {
  const char* label;
  double tempoFlowWeightFactor;
};

constexpr LabelledVariant labelledVariants[] = {
    {"tightest mixing", 0.0},   // transitions only
    {"best tempo story", 4.0},  // the tempo-flow term four times as heavy
};

// Holds the state of one call and is meant for a single run(), which moves the results out. The
// thread that calls run() owns all members; workers read the context, the parameters and the start
// order, and write only to the pool and the worker counters.
class HarmonizeSearch {
 public:
  HarmonizeSearch(const HarmonizeSettings& settings, const std::vector<Track>& tracks, const ProgressFunction& progress,
                  const ThreadStarter& startThread)
      : settings_(settings),
        progress_(progress),
        startThread_(startThread),
        start_(monotonicNowMs()),
        threadCount_(searchThreadCount(settings.threads, static_cast<unsigned>(tessaro::platform::os::allowedProcessorCount()))),
        context_(buildScoringContext(settings, tracks, threadCount_)),
        groupCount_(context_.groupCount),
        variationsWanted_(settings.variations > 1 ? settings.variations : 1) {}

  std::vector<HarmonizeResult> run();

 private:
  HarmonizeResult directResult() const;
  void setUp();
  void runStripedSearch();
  void runPhasesWithWorkers();
  void runPhases();
  void runSearchWorker(int index, const SearchWorkerGroup& workers);
  void produceMultiThreadedResults();
  void produceSingleThreadedResults();
  void runLabelledVariants(double budgetMs);
  void polishMainResult();
  HarmonizeResult makeResult(const std::vector<int>& order, double value, double similarity,
                             const std::string& label) const;
  bool isDuplicate(const std::vector<int>& order) const;
  double plainValue(const std::vector<int>& order) const;
  const std::vector<Candidate>& candidatesOf(int node);
  std::size_t longestCandidateList() const;
  OrderValueFunction countingValue(const OrderValueParams& params);
  double now() const { return monotonicNowMs(); }
  double timeLimit() const { return settings_.timeLimit; }
  // When the work of the run must end: the time limit less what returning is expected to take.
  double limitEnd() const { return start_ + timeLimit() - teardownReserve_; }

  // These three are references to the caller's objects, which must live as long as the search.
  const HarmonizeSettings& settings_;
  const ProgressFunction& progress_;
  const ThreadStarter& startThread_;
  // The call's time limit counts from its entry: building the scoring model and the candidate lists
  // of a crate of thousands of tracks takes a noticeable share of it.
  const double start_;
  // Members are initialised in the order of declaration: the clock starts before the model is
  // built, the thread count is known when the model needs it, and the group count is read from the
  // finished model.
  const int threadCount_;
  const ScoringContext context_;
  const int groupCount_;
  const std::size_t variationsWanted_;

  SearchCounters counters_;
  // Both parameter sets point into context_; they differ only in the planner, which is null in the
  // plain set, so plain values leave key shifts out.
  OrderValueParams plainParams_;
  OrderValueParams plannerParams_;
  std::vector<std::vector<Candidate>> candidates_;  // built on first use
  std::vector<bool> candidatesBuilt_;
  bool multiThreaded_ = false;
  double teardownReserve_ = 0.0;
  double budget_ = 0.0;  // the share of the time limit that the phases use
  OrderPool pool_;
  // Empty until setUp(), because the reporter needs the finished context and the thread count
  // decides whether it gets the pool.
  std::optional<ProgressReporter> reporter_;
  RefinementTick tick_;

  std::vector<int> startOrder_;
  std::vector<int> bestOrder_;
  double bestValue_ = 0.0;

  std::vector<HarmonizeResult> results_;
  std::vector<std::vector<int>> orders_;     // free-group orders of the results, in result order
  std::vector<AdjacencySet> adjacencySets_;  // the main order's first
};

std::vector<HarmonizeResult> HarmonizeSearch::run() {
  // With no group or one group there is nothing to order, so the tracks go back as they are,
  // without a label, score or progress report.
  if (groupCount_ <= 1) return {directResult()};
  setUp();

  const std::vector<int> ascendingFreeGroups(context_.freeGroups.begin(), context_.freeGroups.end());
  reporter_->showOrder(&ascendingFreeGroups);
  reporter_->report(true);

  // A fixed first group takes place 0 of the full order, so the free groups then start at place 1
  // of the tempo curve.
  startOrder_ = buildTempoOrder(context_.freeGroups, context_.tempoPositions, *context_.tempoCurve, groupCount_,
                                context_.fixedFirst >= 0 ? 1 : 0);
  const double limit = limitEnd() - start_;
  // When variations are wanted, part of the limit is kept for making them. Of 10000 ms, the phases
  // get 8000 with workers, whose pool already holds alternatives, and 6000 without, where each
  // alternative still has to be searched.
  budget_ = variationsWanted_ == 1 ? limit : limit * (multiThreaded_ ? 0.8 : 0.6);

  if (variationsWanted_ == 1 && context_.freeGroups.size() >= largeCrateGroups) {
    runStripedSearch();
  } else {
    runPhasesWithWorkers();
  }
  polishMainResult();

  // Each result was stamped with the counts at the time it was made; here all of them get the
  // final totals of the run.
  for (HarmonizeResult& result : results_) {
    result.combinationsTried = counters_.combinationsTried;
    result.orderingsRefined = counters_.orderingsRefined;
    result.transitionsEvaluated = counters_.transitionsEvaluated;
  }
  if (multiThreaded_) {
    reporter_->showOrder(nullptr);
    reporter_->setBestValue(nullptr);
  }
  reporter_->report(true);
  // A member is not moved implicitly on return, so the move avoids copying every result.
  return std::move(results_);
}

void HarmonizeSearch::runStripedSearch() {
  bestOrder_ = startOrder_;
  reporter_->showOrder(&bestOrder_);
  reporter_->report(true);

  StripedSearch search(plainParams_, startOrder_);
  // The reporter is given a pointer to the order inside the local search object, so it is pointed
  // back at bestOrder_ before that object goes out of scope.
  reporter_->showOrder(&search.order());
  search.run(threadCount_, limitEnd(), startThread_, tick_, counters_.workerOrderingsRefined,
             counters_.workerTransitionsEvaluated);
  // Taking the worker counts with an exchange leaves zero behind, so no later transfer can add
  // them twice.
  counters_.orderingsRefined += counters_.workerOrderingsRefined.exchange(0);
  counters_.transitionsEvaluated += counters_.workerTransitionsEvaluated.exchange(0);

  // The order is searched without key shifts; its result is valued, as every result is, with them.
  bestOrder_ = search.order();
  bestValue_ = countingValue(plannerParams_)(bestOrder_.data(), static_cast<int>(bestOrder_.size()));
  reporter_->showOrder(&bestOrder_);
  reporter_->setBestValue(&bestValue_);
  orders_.push_back(bestOrder_);
  adjacencySets_.push_back(adjacencySet(bestOrder_, groupCount_));
  results_.push_back(makeResult(bestOrder_, bestValue_, 1.0, "best overall"));
}

void HarmonizeSearch::runPhasesWithWorkers() {
  SearchWorkerGroup workers(startThread_);
  if (multiThreaded_) {
    // The calling thread runs the phases itself and counts as one of the threads: a thread count
    // of 8 starts 7 workers.
    workers.start(threadCount_ - 1, [this, &workers](int index) { runSearchWorker(index, workers); });
  }

  bestOrder_ = startOrder_;
  reporter_->showOrder(&bestOrder_);
  reporter_->report(true);
  runPhases();

  if (multiThreaded_) {
    // The join must come before the pool is read, as the selection walks its entries by reference
    // while workers would still be publishing.
    workers.join();
    counters_.orderingsRefined += counters_.workerOrderingsRefined.exchange(0);
    counters_.transitionsEvaluated += counters_.workerTransitionsEvaluated.exchange(0);
    produceMultiThreadedResults();
  } else {
    produceSingleThreadedResults();
  }
}

HarmonizeResult HarmonizeSearch::directResult() const {
  HarmonizeResult result;
  for (const TrackGroup& group : context_.groups) {
    for (const Track& track : group.tracks) result.order.push_back(track.id);
  }
  result.keyShifts.assign(result.order.size(), 0);
  return result;
}

void HarmonizeSearch::setUp() {
  plainParams_ = orderValueParams(context_, settings_.tempoFlowWeight, nullptr);
  plannerParams_ = orderValueParams(context_, settings_.tempoFlowWeight, context_.keyShiftPlanner.get());

  // The outer vector gets its full size once, so references to single lists stay valid while other
  // lists are being filled.
  candidates_.resize(static_cast<std::size_t>(groupCount_));
  candidatesBuilt_.assign(static_cast<std::size_t>(groupCount_), false);
  multiThreaded_ = threadCount_ > 1;
  // Releasing the matrices of a large crate after the search takes about half of what building them
  // took (both are dominated by mapping and unmapping their pages); that share is kept back from the
  // search, within a tenth of the limit.
  const double buildMs = now() - start_;
  // With a build time of 3000 ms and a limit of 10000 ms, half the build time is 1500 ms, and the
  // cap brings the reserve down to 1000 ms. A limit of zero or less gives no reserve.
  teardownReserve_ = std::clamp(0.5 * buildMs, 0.0, std::max(0.1 * timeLimit(), 0.0));
  reporter_.emplace(progress_, context_, counters_, start_, timeLimit(), multiThreaded_ ? &pool_ : nullptr);
  tick_ = [this] { reporter_->report(false); };
}

// The returned function keeps a reference to params, so the parameters must outlive it. It adds to
// the main counters and is used on the calling thread alone; workers count in local variables
// instead.
OrderValueFunction HarmonizeSearch::countingValue(const OrderValueParams& params) {
  return [this, &params](const int* order, int n) {
    ++counters_.orderingsRefined;
    counters_.transitionsEvaluated += std::max(n - 1, 0);
    return orderValue(params, order, n);
  };
}

// Builds the list of possible followers of a group on the first request and returns the same list
// afterwards. The best transition comes first, and a NaN value ranks as minus infinity and so ends
// up last.
const std::vector<Candidate>& HarmonizeSearch::candidatesOf(int node) {
  const auto from = static_cast<std::size_t>(node);
  std::vector<Candidate>& list = candidates_[from];
  if (candidatesBuilt_[from]) return list;
  candidatesBuilt_[from] = true;
  // Nothing follows the fixed last group, so its list stays empty but is marked as built.
  if (node == context_.fixedLast) return list;
  const auto n = static_cast<std::size_t>(groupCount_);
  list.reserve(n - 1);
  for (std::size_t j = 0; j < n; ++j) {
    const int to = static_cast<int>(j);
    if (to == node || to == context_.fixedFirst || to == context_.fixedLast) continue;
    list.push_back(Candidate{node, to, context_.transitions(from, j)});
  }
  // Ties keep ascending targets, as a stable sort of the list in target order would.
  std::sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
    const double left = ascendingKey(a.value);
    const double right = ascendingKey(b.value);
    return left > right || (left == right && a.to < b.to);
  });
  return list;
}

// A list holds every group but its own and the fixed ones; the fixed last group's is empty.
std::size_t HarmonizeSearch::longestCandidateList() const {
  std::size_t longest = 0;
  for (int i = 0; i < groupCount_; ++i) {
    if (i == context_.fixedLast) continue;
    int excluded = 1;
    if (context_.fixedFirst >= 0 && context_.fixedFirst != i) ++excluded;
    if (context_.fixedLast >= 0) ++excluded;
    longest = std::max(longest, static_cast<std::size_t>(std::max(groupCount_ - excluded, 0)));
  }
  return longest;
}

double HarmonizeSearch::plainValue(const std::vector<int>& order) const {
  return orderValue(plainParams_, order.data(), static_cast<int>(order.size()));
}

// Spends the budget in four phases whose ends are fixed points in time, not lengths. With a budget
// of 10000 ms they end at 2000, 8500, 9000 and 10000 ms after the start; when one phase stops
// early, the next one gains its time.
void HarmonizeSearch::runPhases() {
  const OrderValueFunction plannerValue = countingValue(plannerParams_);
  const double budget = budget_;

  // Phase A: refine the start order.
  bestValue_ = refineOrder(bestOrder_, plannerValue, start_ + 0.2 * budget, tick_);
  reporter_->setBestValue(&bestValue_);

  // Phase B: depth-first construction with a growing branching limit.
  double lastImprovement = now();
  WidthSearchOptions options;
  // The width search takes a duration, so the end point at 85 percent is turned into the time
  // still left, and zero if it has passed.
  options.timeBudgetMs = std::max(start_ + 0.85 * budget - now(), 0.0);
  options.onRevisit = [this] { ++counters_.combinationsTried; };
  options.onThousandSteps = [this] { reporter_->report(false); };
  // The construction gives up after 400 ms without a better path, which leaves the rest of its
  // share to the kicks of the next phase.
  options.shouldStop = [this, &lastImprovement] { return now() - lastImprovement > 400.0; };
  const std::vector<int> starts(context_.freeGroups.begin(), context_.freeGroups.end());
  const CandidateSource candidatesOf = [this](int node) -> const std::vector<Candidate>& {
    return this->candidatesOf(node);
  };
  boundedWidthSearch(starts, candidates_.size(), longestCandidateList(), candidatesOf, options,
                     [this, &lastImprovement](const int* path, int length) {
    ++counters_.combinationsTried;
    counters_.transitionsEvaluated += std::max(length - 1, 0);
    const double value = orderValue(plainParams_, path, length);
    if (value > bestValue_) {
      // The path belongs to the width search and is valid for this call, so it is copied.
      bestOrder_.assign(path, path + length);
      bestValue_ = value;
      lastImprovement = now();
    }
  });

  // Phase C: iterated local search from the best order.
  const double kickRound = std::max(timeLimit() / 10.0, 80.0);
  const double phaseCEnd = start_ + 0.9 * budget;
  for (std::uint64_t kick = 0; now() < phaseCEnd; ++kick) {
    std::vector<int> trial = bestOrder_;
    perturbOrder(trial, kick * kickStride + mainKickSeed);
    reporter_->showOrder(&trial);
    const double value = refineOrder(trial, plannerValue, std::min(now() + kickRound, phaseCEnd), tick_);
    // The reporter must let go of trial before it is moved from or leaves its scope.
    reporter_->showOrder(&bestOrder_);
    if (value > bestValue_) {
      bestOrder_ = std::move(trial);
      bestValue_ = value;
    }
  }

  // Phase D: a last refinement of the best order.
  bestValue_ = refineOrder(bestOrder_, plannerValue, start_ + budget, tick_);
}

// Runs on a worker thread: kicks its own best order, refines it and publishes every outcome, until
// the budget ends or a stop is requested. Workers do not exchange orders during the search.
void HarmonizeSearch::runSearchWorker(int index, const SearchWorkerGroup& workers) {
  std::int64_t orderings = 0;
  std::int64_t transitions = 0;
  const OrderValueFunction value = [this, &orderings, &transitions](const int* order, int n) {
    ++orderings;
    transitions += std::max(n - 1, 0);
    return orderValue(plainParams_, order, n);
  };
  const auto publishCounters = [&] {
    counters_.workerOrderingsRefined.fetch_add(orderings);
    counters_.workerTransitionsEvaluated.fetch_add(transitions);
    orderings = 0;
    transitions = 0;
  };

  std::vector<int> base = startOrder_;
  // Lies far below ordinary order values, so the first refined trial becomes the base.
  double baseValue = -1e18;
  const double end = start_ + budget_;
  const double roundLength = std::max(timeLimit() * 0.125, 50.0);
  // Adding 1 keeps the offset of worker 0 from being zero, and the different offsets send the
  // workers along different sequences of kicks from the same start order.
  const std::uint64_t seedOffset = static_cast<std::uint64_t>(index + 1) * goldenStride;
  for (std::uint64_t a = 0; now() < end && !workers.stopRequested(); ++a) {
    std::vector<int> trial = base;
    perturbOrder(trial, a * kickStride + seedOffset);
    // The empty tick keeps workers away from the reporter, which is driven by the calling thread.
    const double trialValue = refineOrder(trial, value, std::min(now() + roundLength, end), RefinementTick{});
    if (trialValue > baseValue) {
      // The trial is copied, not moved, because it is still published below.
      base = trial;
      baseValue = trialValue;
    }
    pool_.publish(trial, trialValue);
    publishCounters();
  }
  publishCounters();
}

bool HarmonizeSearch::isDuplicate(const std::vector<int>& order) const {
  return std::find(orders_.begin(), orders_.end(), order) != orders_.end();
}

// Turns an order of free groups into a result with track ids and key shifts. The similarity and
// the value come from the caller and are stored as given.
HarmonizeResult HarmonizeSearch::makeResult(const std::vector<int>& order, double value, double similarity,
                                            const std::string& label) const {
  std::vector<int> fullOrder;
  fullOrder.reserve(order.size() + 2);
  if (context_.fixedFirst >= 0) fullOrder.push_back(context_.fixedFirst);
  fullOrder.insert(fullOrder.end(), order.begin(), order.end());
  if (context_.fixedLast >= 0) fullOrder.push_back(context_.fixedLast);
  std::vector<std::int32_t> shifts(fullOrder.size(), 0);
  // Shifts are planned over the full order, fixed ends included, since the joins with the ends can
  // clash too. Without a planner every shift stays 0.
  if (context_.keyShiftPlanner) planKeyShifts(*context_.keyShiftPlanner, fullOrder, &shifts);

  HarmonizeResult result;
  for (std::size_t k = 0; k < fullOrder.size(); ++k) {
    for (const Track& track : context_.groups[static_cast<std::size_t>(fullOrder[k])].tracks) {
      result.order.push_back(track.id);
      // All tracks of a group share the shift of the group, which keeps keyShifts as long as
      // order.
      result.keyShifts.push_back(shifts[k]);
    }
  }
  result.label = label;
  result.score = value;
  result.combinationsTried = counters_.combinationsTried;
  result.orderingsRefined = counters_.orderingsRefined;
  result.transitionsEvaluated = counters_.transitionsEvaluated;
  result.similarityToMain = similarity;
  return result;
}

// Searches again from the start order under changed tempo-flow weights, each variant for budgetMs,
// until enough results exist. An order that is already among the results is dropped, so fewer
// variants than listed may come out.
void HarmonizeSearch::runLabelledVariants(double budgetMs) {
  for (const LabelledVariant& variant : labelledVariants) {
    if (results_.size() >= variationsWanted_) return;
    const OrderValueParams params =
        orderValueParams(context_, settings_.tempoFlowWeight * variant.tempoFlowWeightFactor, context_.keyShiftPlanner.get());
    const OrderValueFunction value = countingValue(params);
    std::vector<int> trial = startOrder_;
    reporter_->showOrder(&trial);
    refineOrder(trial, value, now() + budgetMs, tick_);
    reporter_->showOrder(&bestOrder_);
    if (isDuplicate(trial)) continue;
    orders_.push_back(trial);
    adjacencySets_.push_back(adjacencySet(trial, groupCount_));
    results_.push_back(
        makeResult(trial, plainValue(trial), orderSimilarity(trial, adjacencySets_.front(), groupCount_), variant.label));
    reporter_->report(true);
  }
}

// Chooses the results from the best order of the phases and the pool of the workers. The labelled
// variants go in right after the main result, and the remaining selected orders fill the places
// still open.
void HarmonizeSearch::produceMultiThreadedResults() {
  std::vector<PooledOrder> selection;
  selection.reserve(pool_.entries().size() + 1);
  selection.push_back(PooledOrder{bestOrder_, bestValue_});
  selection.insert(selection.end(), pool_.entries().begin(), pool_.entries().end());
  // The order of the phases was inserted first and the sort is stable, so it wins a tie with a
  // pool entry. A NaN value sorts to the end.
  std::stable_sort(selection.begin(), selection.end(), [](const PooledOrder& a, const PooledOrder& b) {
    return ascendingKey(a.value) > ascendingKey(b.value);
  });

  std::vector<std::size_t> selected;
  std::vector<bool> isSelected(selection.size(), false);
  std::vector<AdjacencySet> selectedSets;
  // The first pass takes orders that are at most 0.75 similar to all those already taken. If too
  // few are found, the second pass also takes similar ones by value, but still no exact repeats.
  for (int pass = 0; selected.size() < variationsWanted_ && pass < 2; ++pass) {
    for (std::size_t r = 0; r < selection.size() && selected.size() < variationsWanted_; ++r) {
      if (isSelected[r]) continue;
      const std::vector<int>& order = selection[r].order;
      const bool repeated = std::any_of(selected.begin(), selected.end(),
                                        [&](std::size_t s) { return selection[s].order == order; });
      if (repeated) continue;
      const bool tooSimilar = std::any_of(selectedSets.begin(), selectedSets.end(), [&](const AdjacencySet& pairs) {
        return orderSimilarity(order, pairs, groupCount_) > 0.75;
      });
      if (pass == 1 || !tooSimilar || selected.empty()) {
        selected.push_back(r);
        isSelected[r] = true;
        selectedSets.push_back(adjacencySet(order, groupCount_));
      }
    }
  }

  // The selection holds at least the order of the phases and one result is the least that is
  // wanted, so a first entry exists.
  const PooledOrder& main = selection[selected.front()];
  bestOrder_ = main.order;
  bestValue_ = main.value;
  orders_.push_back(main.order);
  adjacencySets_.push_back(adjacencySet(main.order, groupCount_));
  results_.push_back(makeResult(main.order, main.value, 1.0, "best overall"));

  // Each of the two variants gets half of the time left: with 2000 ms remaining, 1000 ms each. No
  // time left gives zero, not a negative length.
  runLabelledVariants(std::max(limitEnd() - now(), 0.0) / 2.0);

  for (std::size_t k = 1; k < selected.size() && results_.size() < variationsWanted_; ++k) {
    const PooledOrder& entry = selection[selected[k]];
    // A labelled variant may have arrived at the same order as a pool entry.
    if (isDuplicate(entry.order)) continue;
    orders_.push_back(entry.order);
    // No adjacency set is stored for these, since from here on only the set of the main order is
    // read.
    results_.push_back(makeResult(entry.order, entry.value,
                                  orderSimilarity(entry.order, adjacencySets_.front(), groupCount_), "different mix"));
  }
}

void HarmonizeSearch::produceSingleThreadedResults() {
  results_.push_back(makeResult(bestOrder_, bestValue_, 1.0, "best overall"));
  adjacencySets_.push_back(adjacencySet(bestOrder_, groupCount_));
  orders_.push_back(bestOrder_);

  const std::size_t alternatives = variationsWanted_ - 1;
  // Attempts that end in a known order are thrown away, so three are allowed per missing result.
  // Four wanted variations mean 3 alternatives and up to 9 attempts; with 3000 ms left, each may
  // refine for 1000 ms.
  const std::size_t attempts = 3 * alternatives;
  const double budget = alternatives > 0 ? (limitEnd() - now()) / static_cast<double>(alternatives) : 0.0;
  runLabelledVariants(budget);

  // Every adjacent pair shared with an earlier result costs one penalty per result that has it.
  const OrderValueFunction penalisedValue = [this](const int* order, int n) {
    ++counters_.orderingsRefined;
    counters_.transitionsEvaluated += std::max(n - 1, 0);
    double value = orderValue(plainParams_, order, n);
    for (const AdjacencySet& pairs : adjacencySets_) {
      // Sets of results found later count as well, because the loop reads the member on each call.
      // A pair found in two earlier results costs twice the penalty.
      for (int k = 1; k < n; ++k) {
        if (pairs.count(adjacencyKey(order[k - 1], order[k], groupCount_)) != 0) value -= settings_.variationPenalty;
      }
    }
    return value;
  };

  // The attempts refine only until the limit ends; past it each still costs a shuffle, a valuation and
  // a result, so a huge number of wanted variations is cut off at twice the limit.
  const double attemptsEnd = start_ + 2.0 * timeLimit();
  for (std::size_t attempt = 1; attempt <= attempts && results_.size() < variationsWanted_ && now() < attemptsEnd;
       ++attempt) {
    const double attemptStart = now();
    std::vector<int> trial = bestOrder_;
    // Attempts are numbered from 1, so the first seed is not zero.
    shuffleOrder(trial, static_cast<std::uint64_t>(attempt) * goldenStride);
    reporter_->showOrder(&trial);
    // An attempt refines no longer than the limit lasts; without time left it offers its shuffled order.
    refineOrder(trial, penalisedValue, std::min(attemptStart + budget, limitEnd()), tick_);
    reporter_->showOrder(&bestOrder_);
    if (isDuplicate(trial)) continue;
    // The penalty only steers the refinement; the stored score is the value of the order without
    // it.
    const double value = plainValue(trial);
    const double similarity = orderSimilarity(trial, adjacencySets_.front(), groupCount_);
    adjacencySets_.push_back(adjacencySet(trial, groupCount_));
    orders_.push_back(trial);
    results_.push_back(makeResult(trial, value, similarity, "different mix"));
    reporter_->report(true);
  }
}

// Uses leftover time to improve the main result by further kicks, and does nothing with 20 ms or
// less left. If a better order is found, the first entry of each result list is replaced together.
void HarmonizeSearch::polishMainResult() {
  if (results_.empty() || now() >= limitEnd() - 20.0) return;
  const OrderValueFunction plannerValue = countingValue(plannerParams_);
  // The best order may come from the pool, where workers stored values without key shifts, so it
  // is valued again with the planner before trials are compared with it.
  double bestValue = plannerValue(bestOrder_.data(), static_cast<int>(bestOrder_.size()));
  bool improved = false;
  const double end = limitEnd();
  const double kickRound = std::max(timeLimit() / 10.0, 80.0);
  for (std::uint64_t kick = 0; now() < end; ++kick) {
    std::vector<int> trial = bestOrder_;
    perturbOrder(trial, kick * kickStride + polishKickSeed);
    reporter_->showOrder(&trial);
    const double value = refineOrder(trial, plannerValue, std::min(now() + kickRound, end), tick_);
    reporter_->showOrder(&bestOrder_);
    if (value > bestValue) {
      bestOrder_ = std::move(trial);
      bestValue = value;
      improved = true;
    }
  }
  if (!improved) return;
  orders_.front() = bestOrder_;
  adjacencySets_.front() = adjacencySet(bestOrder_, groupCount_);
  results_.front() = makeResult(bestOrder_, bestValue, 1.0, results_.front().label);
  // The similarities were measured against the old main order and have to be worked out again.
  for (std::size_t i = 1; i < results_.size() && i < orders_.size(); ++i) {
    results_[i].similarityToMain = orderSimilarity(orders_[i], adjacencySets_.front(), groupCount_);
  }
  reporter_->report(true);
}

}  // namespace

std::vector<HarmonizeResult> harmonizeVariations(const HarmonizeSettings& settings, const std::vector<Track>& tracks,
                                                 const ProgressFunction& progress) {
  return harmonizeVariations(settings, tracks, progress, startStdThread);
}

std::vector<HarmonizeResult> harmonizeVariations(const HarmonizeSettings& settings, const std::vector<Track>& tracks,
                                                 const ProgressFunction& progress, const ThreadStarter& startThread) {
  HarmonizeSearch search(settings, tracks, progress, startThread);
  return search.run();
}

// Binds the stop flag to the calling thread for the whole call and to every started thread before
// its body runs. The flag is captured by reference, so it must outlive all of these threads.
std::vector<HarmonizeResult> harmonizeVariationsUntilStopped(const HarmonizeSettings& settings,
                                                            const std::vector<Track>& tracks,
                                                            const ProgressFunction& progress,
                                                            const std::atomic<bool>& stop) {
  const StopFlagBinding binding(&stop);
  const ThreadStarter startBoundThread = [&stop](std::function<void()> body) {
    return startStdThread([&stop, body = std::move(body)] {
      const StopFlagBinding workerBinding(&stop);
      body();
    });
  };
  return harmonizeVariations(settings, tracks, progress, startBoundThread);
}

// Gives the group with the k-th lowest tempo position the place with the k-th lowest curve target.
// With targets 0.2, 0.9 and 0.5 the lowest group goes first, the highest second and the middle one
// last. An empty curve gives plain ascending order.
std::vector<int> buildTempoOrder(const std::vector<std::int32_t>& freeGroups, const std::vector<double>& tempoPositions,
                                 const std::vector<double>& tempoCurve, std::int32_t groupCount, int offset) {
  std::vector<int> groups(freeGroups.begin(), freeGroups.end());
  std::stable_sort(groups.begin(), groups.end(), [&](int a, int b) {
    return ascendingKey(tempoPositions[static_cast<std::size_t>(a)]) <
           ascendingKey(tempoPositions[static_cast<std::size_t>(b)]);
  });
  if (tempoCurve.empty()) return groups;

  // Places are spread from 0 to 1 over the full order: with 5 groups and offset 1, the first free
  // place samples the curve at 0.25. The lower bound of 1 prevents a division by zero for a single
  // group.
  const double spacing = static_cast<double>(std::max(groupCount - 1, 1));
  std::vector<double> targets(groups.size());
  for (std::size_t position = 0; position < groups.size(); ++position) {
    targets[position] = sampleTempoCurve(tempoCurve, static_cast<double>(static_cast<int>(position) + offset) / spacing);
  }
  std::vector<std::size_t> positions(groups.size());
  for (std::size_t position = 0; position < positions.size(); ++position) positions[position] = position;
  std::stable_sort(positions.begin(), positions.end(),
                   [&](std::size_t a, std::size_t b) { return ascendingKey(targets[a]) < ascendingKey(targets[b]); });
  std::vector<int> result(groups.size());
  for (std::size_t k = 0; k < groups.size(); ++k) result[positions[k]] = groups[k];
  return result;
}

// An explicit count is used up to 64. Zero or a negative number chooses by the processors and
// leaves one of them free: 8 give 7 threads, while fewer than 3, or an unknown count of 0, give 2.
int searchThreadCount(std::int32_t threads, unsigned hardwareThreads) {
  if (threads == 1) return 1;
  if (threads >= 2) return std::min(threads, maxSearchThreads);
  if (hardwareThreads < 3) return 2;
  return std::min(static_cast<int>(hardwareThreads) - 1, maxSearchThreads);
}

}  // namespace tso::harmonize
