/*
 * Values and improves orders given as track ids. Both entry points build one scoring context,
 * translate each order into group indices through the groups' lead tracks, and hand those to the
 * shared order value. Scoring drops the end locks and then walks the single tracks to fill in
 * shifts, clashes and jumps. Polishing keeps the locks, refines just the groups between them and
 * writes the result back as track ids.
 */
#include "harmonize-addon/engine/scoring/order_scoring.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "harmonize-addon/engine/music/key_relation.h"
#include "harmonize-addon/engine/search/monotonic_clock.h"
#include "harmonize-addon/engine/search/order_refinement.h"
#include "harmonize-addon/engine/scoring/order_value.h"
#include "harmonize-addon/engine/scoring/scoring_context.h"

namespace tso::harmonize {
namespace {

using LeadIndex = std::unordered_map<std::string, int>;

// Maps the id of each group's lead track to the group; a later group wins a shared id.
LeadIndex buildLeadIndex(const ScoringContext& context) {
  LeadIndex index;
  index.reserve(context.groups.size());
  for (std::size_t g = 0; g < context.groups.size(); ++g) {
    // Taking the front track relies on every group holding at least one track.
    index[context.groups[g].tracks.front().id] = static_cast<int>(g);
  }
  return index;
}

// The group indices of the order's lead ids, when there are exactly as many as groups.
std::optional<std::vector<int>> resolveOrder(const ScoringContext& context, const LeadIndex& index,
                                             const IdOrder& order) {
  std::vector<int> groups;
  groups.reserve(static_cast<std::size_t>(context.groupCount));
  for (const std::string& id : order) {
    const auto found = index.find(id);
    // Ids that lead no group are skipped, so an order may list all tracks and still resolve to its
    // groups.
    if (found != index.end()) groups.push_back(found->second);
  }
  if (groups.size() != static_cast<std::size_t>(context.groupCount)) return std::nullopt;
  return groups;
}

bool isClash(const ScoringContext& context, std::int32_t fromKey, std::int32_t toKey) {
  // A pair with an unknown key on either side is never a clash; otherwise a compatibility of zero
  // or less is one.
  return isKnownKey(fromKey) && isKnownKey(toKey) && context.rules.keyCompatibility(fromKey, toKey) <= 0.0;
}

OrderScore scoreResolvedOrder(const ScoringContext& context, const HarmonizeSettings& settings,
                              const OrderValueParams& params, const std::vector<int>& groups) {
  OrderScore score;
  score.total = orderValue(params, groups.data(), static_cast<int>(groups.size()));

  // The shifts stay 0 without a planner. With one, this second run fetches the shifts themselves;
  // its returned value is ignored because orderValue has already counted it in total.
  std::vector<std::int32_t> groupShifts(groups.size(), 0);
  if (context.keyShiftPlanner) planKeyShifts(*context.keyShiftPlanner, groups, &groupShifts);

  std::vector<const Track*> expanded;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    for (const Track& track : context.groups[static_cast<std::size_t>(groups[k])].tracks) {
      expanded.push_back(&track);
      // Every track takes the shift of its group, which keeps keyShifts parallel to expanded; the
      // loop below indexes both with j.
      score.keyShifts.push_back(groupShifts[k]);
    }
  }
  score.marks.assign(expanded.size(), TransitionMark{});

  for (std::size_t j = 1; j < expanded.size(); ++j) {
    const Track& previous = *expanded[j - 1];
    const Track& current = *expanded[j];
    const std::int32_t previousKey = shiftKey(previous.key, score.keyShifts[j - 1]);
    const std::int32_t currentKey = shiftKey(current.key, score.keyShifts[j]);
    // This sum also covers the transitions between tracks inside a group, whereas total counts
    // just those between groups, so the two are not interchangeable.
    score.transitionSum += context.rules.tempoScore(previous.bpm, current.bpm) +
                           context.rules.keyScore(previousKey, currentKey);
    TransitionMark& mark = score.marks[j];
    // The raw mark compares the keys as stored and the next one the shifted keys, so their
    // difference shows what the shifts achieve.
    mark.rawClash = isClash(context, previous.key, current.key);
    mark.clash = isClash(context, previousKey, currentKey);
    mark.jump = isTempoJump(settings, previous.bpm, current.bpm);
    score.rawKeyClashes += mark.rawClash ? 1 : 0;
    score.keyClashes += mark.clash ? 1 : 0;
    score.jumps += mark.jump ? 1 : 0;
  }
  return score;
}

}  // namespace

bool isTempoJump(const HarmonizeSettings& settings, double fromBpm, double toBpm) {
  if (fromBpm <= 0.0 || toBpm <= 0.0) return false;
  if (!settings.legacyJumpWindow) {
    // The window is symmetric in the ratio: with a band of 0.06, leaving 120 allows up to 127.2
    // and down to about 113.2. The floor of 0.001 keeps a zero or negative band from closing the
    // window entirely.
    return std::fabs(std::log(toBpm / fromBpm)) > std::log(1.0 + std::max(settings.bpmScore.band, 0.001));
  }
  // The legacy windows are measured from the leaving tempo: 6 percent of it in key mode, otherwise
  // a fixed distance in BPM.
  switch (settings.legacyMode) {
    case mode::key: return std::fabs(toBpm / fromBpm - 1.0) > 0.06;
    case mode::bpm: return std::fabs(toBpm - fromBpm) > 2.0;
    default: return std::fabs(toBpm - fromBpm) > (settings.fuzzyKeyMatching ? 6.0 : 4.0);
  }
}

std::vector<OrderScore> scoreOrders(const HarmonizeSettings& settings, const std::vector<Track>& tracks,
                                    const std::vector<IdOrder>& orders) {
  // The orders passed in already name their end groups. With the locks left on, orderValue would
  // add those ends a second time.
  HarmonizeSettings unlocked = settings;
  unlocked.lockFirstTrack = false;
  unlocked.lockLastTrack = false;
  const ScoringContext context = buildScoringContext(unlocked, tracks);
  const LeadIndex index = buildLeadIndex(context);
  OrderValueParams params = orderValueParams(context, unlocked.tempoFlowWeight, context.keyShiftPlanner.get());
  params.fixedFirst = -1;
  params.fixedLast = -1;

  std::vector<OrderScore> scores;
  scores.reserve(orders.size());
  for (const IdOrder& order : orders) {
    const std::optional<std::vector<int>> groups = resolveOrder(context, index, order);
    // An order that does not resolve still takes a slot, with empty shift and mark lists, so
    // results line up with the input.
    scores.push_back(groups ? scoreResolvedOrder(context, unlocked, params, *groups) : OrderScore{});
  }
  return scores;
}

std::vector<IdOrder> polishOrders(const HarmonizeSettings& settings, const std::vector<Track>& tracks,
                                  const std::vector<IdOrder>& orders, double budgetMsEach) {
  const ScoringContext context = buildScoringContext(settings, tracks);
  const LeadIndex index = buildLeadIndex(context);
  const OrderValueParams params = orderValueParams(context, settings.tempoFlowWeight, context.keyShiftPlanner.get());
  // The function object refers to params, which in turn points into context; both must outlive the
  // refinement calls below.
  const OrderValueFunction value = [&params](const int* order, int n) { return orderValue(params, order, n); };
  // A negative or NaN budget becomes 0.
  const double budget = budgetMsEach > 0.0 ? budgetMsEach : 0.0;

  std::vector<IdOrder> polished;
  polished.reserve(orders.size());
  // Without groups there is nothing to refine, and every result is an empty list.
  if (context.groupCount == 0) {
    polished.resize(orders.size());
    return polished;
  }
  for (const IdOrder& order : orders) {
    const std::optional<std::vector<int>> groups = resolveOrder(context, index, order);
    if (!groups) {
      polished.push_back(order);
      continue;
    }
    std::vector<int> freeOrder;
    freeOrder.reserve(groups->size());
    for (const int g : *groups) {
      // orderValue adds the fixed ends itself, so they are taken out here. A locked group that
      // stood elsewhere in the order thereby returns to its end.
      if (g != context.fixedFirst && g != context.fixedLast) freeOrder.push_back(g);
    }
    // The deadline is computed afresh for each order, so time spent on one does not shorten the
    // next. freeOrder is changed in place.
    refineOrder(freeOrder, value, monotonicNowMs() + budget, RefinementTick{});

    IdOrder ids;
    const auto appendGroup = [&](int g) {
      for (const Track& track : context.groups[static_cast<std::size_t>(g)].tracks) ids.push_back(track.id);
    };
    if (context.fixedFirst >= 0) appendGroup(context.fixedFirst);
    for (const int g : freeOrder) appendGroup(g);
    // A single group locked at both ends is first and last at once; the comparison keeps its
    // tracks from being listed twice.
    if (context.fixedLast >= 0 && context.fixedLast != context.fixedFirst) appendGroup(context.fixedLast);
    polished.push_back(std::move(ids));
  }
  return polished;
}

}  // namespace tso::harmonize
