/*
 * Finds which groups of a fixed order to transpose, and by how much, to get the best key score.
 * The planner object holds the score table, shift penalties and clash-free bonus; `planKeyShifts`
 * reads them and keeps its working memory per thread. A first pass scores the order unshifted and
 * marks the groups on either side of each clash. Without clashes that score is final; otherwise a
 * dynamic programme runs along the order, letting only marked groups shift, and the shifts are
 * read back from its predecessors.
 */
#include "harmonize-addon/engine/music/key_shift_planner.h"

#include <algorithm>
#include <cstdlib>

namespace tso::harmonize {
namespace {

// Marks states no path leads to; real sums must stay far above it.
constexpr double unreachable = -1e18;

// The default, value 0 without a clash, is what a transition with an unknown key gets.
struct Transition {
  double value = 0.0;
  bool clash = false;
};

// Column `shift + widestShift` holds a shift: -11 is column 0, 0 is column 11 and 11 is column 22.
constexpr std::int32_t widestShift = 11;
using ShiftTable = std::array<std::array<std::int32_t, 2 * widestShift + 1>, keyCount>;

// shiftKey for every known key and every shift the planner allows, so that the innermost loop of the
// programme only looks keys up.
const ShiftTable& shiftedKeys() {
  static const ShiftTable table = [] {
    ShiftTable shifted{};
    for (std::int32_t key = 0; key < keyCount; ++key) {
      for (std::int32_t shift = -widestShift; shift <= widestShift; ++shift) {
        shifted[static_cast<std::size_t>(key)][static_cast<std::size_t>(shift + widestShift)] = shiftKey(key, shift);
      }
    }
    return shifted;
  }();
  return table;
}

std::int32_t shifted(std::int32_t key, std::int32_t shift) {
  // Whatever the table does not cover goes to `shiftKey`, which computes wider shifts and returns
  // unknown keys unchanged.
  if (!isKnownKey(key) || shift < -widestShift || shift > widestShift) return shiftKey(key, shift);
  return shiftedKeys()[static_cast<std::size_t>(key)][static_cast<std::size_t>(shift + widestShift)];
}

Transition keyTransition(const KeyShiftPlanner& planner, int from, std::int32_t fromShift, int to,
                         std::int32_t toShift) {
  const std::int32_t last = shifted(planner.lastKeys[static_cast<std::size_t>(from)], fromShift);
  const std::int32_t first = shifted(planner.firstKeys[static_cast<std::size_t>(to)], toShift);
  if (!isKnownKey(last) || !isKnownKey(first)) return {};
  const double value = planner.keyTable[static_cast<std::size_t>(last)][static_cast<std::size_t>(first)];
  // A known pair with no positive score is a clash, and this test must agree with the one in
  // `transitionAt`.
  return {value, value <= 0.0};
}

// Reused by every plan on one thread, so steady-state planning does not allocate.
struct PlanScratch {
  std::vector<bool> marked;
  std::vector<std::int32_t> shiftedLast;   // per position and option
  std::vector<std::int32_t> shiftedFirst;  // per position and option
  std::vector<int> allowedOptions;         // per position: the options it may take, then -1
  std::vector<double> previousRow;
  std::vector<double> currentRow;
  std::vector<int> predecessors;
};

}  // namespace

KeyShiftPlanner::KeyShiftPlanner(std::vector<std::int32_t> lastKeysOfGroups,
                                 std::vector<std::int32_t> firstKeysOfGroups,
                                 const std::function<double(std::int32_t, std::int32_t)>& keyScore,
                                 std::int32_t maxShift, std::int32_t maxShifted, double keyShiftPenalty,
                                 double zeroClashBonus)
    : lastKeys(std::move(lastKeysOfGroups)),
      firstKeys(std::move(firstKeysOfGroups)),
      maxKeyShift(maxShift),
      maxShiftedTracks(maxShifted),
      shiftOptionCount(2 * maxShift + 1) {
  // Starting at 0 keeps the bonus and penalties at 0 when no key pair scores above it.
  double best = 0.0;
  for (std::int32_t from = 0; from < keyCount; ++from) {
    for (std::int32_t to = 0; to < keyCount; ++to) {
      const double score = keyScore(from, to);
      keyTable[static_cast<std::size_t>(from)][static_cast<std::size_t>(to)] = score;
      best = std::max(best, score);
    }
  }
  // The setting is a percentage of the best score: best 50 with 300 gives a bonus of 150.
  clashFreeBonus = best / 100.0 * zeroClashBonus;
  shiftPenalties.resize(static_cast<std::size_t>(shiftOptionCount));
  for (std::int32_t option = 0; option < shiftOptionCount; ++option) {
    const std::int32_t distance = std::abs(option - maxKeyShift);
    // The first semitone costs the full penalty and each further one a fifth of it more: best 50
    // with 30 percent gives 15, 18 and 21 for one, two and three semitones.
    shiftPenalties[static_cast<std::size_t>(option)] =
        distance == 0 ? 0.0 : best / 100.0 * keyShiftPenalty * (1.0 + 0.2 * (distance - 1));
  }
}

// The entries of `order` index the planner's key lists. Pass null for `shifts` when only the score
// is needed. An empty order scores 0 and leaves `shifts` untouched.
double planKeyShifts(const KeyShiftPlanner& planner, const std::vector<int>& order, std::vector<std::int32_t>* shifts) {
  const std::size_t m = order.size();
  if (m == 0) return 0.0;
  thread_local PlanScratch scratch;

  scratch.marked.assign(m, false);
  double total = 0.0;
  std::size_t markedCount = 0;
  // Written as `i + 1 < m` because `m - 1` is unsigned; a single group has no transitions and so
  // earns the clash-free bonus.
  for (std::size_t i = 0; i + 1 < m; ++i) {
    const Transition transition = keyTransition(planner, order[i], 0, order[i + 1], 0);
    total += transition.value;
    if (!transition.clash) continue;
    // A group that clashes on both sides is counted once: clashes 0-1 and 1-2 mark three groups,
    // not four.
    for (const std::size_t position : {i, i + 1}) {
      if (!scratch.marked[position]) {
        scratch.marked[position] = true;
        ++markedCount;
      }
    }
  }
  if (markedCount == 0) {
    if (shifts != nullptr) shifts->assign(m, 0);
    return total + planner.clashFreeBonus;
  }

  // States are (shift option, shifted groups so far, clash seen so far). No more groups can shift
  // than are marked, so counts beyond that are never reachable and are left out of the rows.
  const int options = planner.shiftOptionCount;
  // The option that means no shift; options below it move down and those above it up.
  const int zero = planner.maxKeyShift;
  const int maxShifted =
      static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(planner.maxShiftedTracks, 0)), markedCount));
  const int counts = maxShifted + 1;
  const std::size_t stateCount = static_cast<std::size_t>(options) * static_cast<std::size_t>(counts) * 2;
  // The clash flag is the lowest bit and the option the highest part; the final scan and the walk
  // back rely on this. With three counts, option 2, one shifted group and a clash give (2 * 3 + 1)
  // * 2 + 1 = 15.
  const auto stateIndex = [counts](int option, int shifted, int clash) {
    return (static_cast<std::size_t>(option) * static_cast<std::size_t>(counts) + static_cast<std::size_t>(shifted)) * 2 +
           static_cast<std::size_t>(clash);
  };
  const auto allowed = [&](std::size_t position, int option) {
    if (option == zero) return true;
    // Shifting a group whose first key is unknown is ruled out.
    return scratch.marked[position] && isKnownKey(planner.firstKeys[static_cast<std::size_t>(order[position])]);
  };

  // Each position's keys under each option it may take, looked up once rather than in the loops.
  const auto optionCount = static_cast<std::size_t>(options);
  scratch.shiftedLast.resize(m * optionCount);
  scratch.shiftedFirst.resize(m * optionCount);
  // Each row has one slot more than there are options, so a -1 always ends it, even when every
  // option is allowed.
  scratch.allowedOptions.assign(m * (optionCount + 1), -1);
  for (std::size_t i = 0; i < m; ++i) {
    const auto group = static_cast<std::size_t>(order[i]);
    int* allowedHere = scratch.allowedOptions.data() + i * (optionCount + 1);
    for (int option = 0; option < options; ++option) {
      scratch.shiftedLast[i * optionCount + static_cast<std::size_t>(option)] = shifted(planner.lastKeys[group], option - zero);
      scratch.shiftedFirst[i * optionCount + static_cast<std::size_t>(option)] = shifted(planner.firstKeys[group], option - zero);
      if (allowed(i, option)) *allowedHere++ = option;
    }
  }
  const auto transitionAt = [&](std::size_t i, int before, int option) {
    const std::int32_t last = scratch.shiftedLast[(i - 1) * optionCount + static_cast<std::size_t>(before)];
    const std::int32_t first = scratch.shiftedFirst[i * optionCount + static_cast<std::size_t>(option)];
    if (!isKnownKey(last) || !isKnownKey(first)) return Transition{};
    const double value = planner.keyTable[static_cast<std::size_t>(last)][static_cast<std::size_t>(first)];
    return Transition{value, value <= 0.0};
  };

  auto& previous = scratch.previousRow;
  auto& current = scratch.currentRow;
  auto& predecessors = scratch.predecessors;
  previous.assign(stateCount, unreachable);
  // The way back is only kept when the shifts are asked for; otherwise every position writes the same
  // row, which stays in the core's first-level cache (for long orders the whole table is more than the
  // core's own caches hold).
  const bool traced = shifts != nullptr;
  if (traced) {
    predecessors.assign(m * stateCount, -1);
  } else {
    predecessors.resize(stateCount);
  }
  // Seeds position 0, whose option list starts the array. No transition precedes it, so only the
  // shift penalty counts.
  for (const int* option = scratch.allowedOptions.data(); *option >= 0; ++option) {
    const int shiftedGroups = *option != zero ? 1 : 0;
    if (shiftedGroups <= maxShifted) previous[stateIndex(*option, shiftedGroups, 0)] = -planner.shiftPenalties[static_cast<std::size_t>(*option)];
  }

  for (std::size_t i = 1; i < m; ++i) {
    current.assign(stateCount, unreachable);
    // When tracing, each position writes its own row, as the walk back needs all of them.
    int* back = predecessors.data() + (traced ? i * stateCount : 0);
    const int* allowedHere = scratch.allowedOptions.data() + i * (optionCount + 1);
    // Options the previous position may not take lead to no reachable state, so they are passed over.
    const int* allowedBefore = scratch.allowedOptions.data() + (i - 1) * (optionCount + 1);
    for (const int* optionAt = allowedHere; *optionAt >= 0; ++optionAt) {
      const int option = *optionAt;
      const int addsShift = option != zero ? 1 : 0;
      const double penalty = planner.shiftPenalties[static_cast<std::size_t>(option)];
      for (const int* beforeAt = allowedBefore; *beforeAt >= 0; ++beforeAt) {
        const int before = *beforeAt;
        const Transition transition = transitionAt(i, before, option);
        for (int shiftedGroups = 0; shiftedGroups + addsShift <= maxShifted; ++shiftedGroups) {
          for (int clash = 0; clash < 2; ++clash) {
            const std::size_t from = stateIndex(before, shiftedGroups, clash);
            const double reached = previous[from];
            // Without this skip, adding a score to the sentinel could yield a slightly larger
            // number that passes for a reachable state.
            if (!(reached > unreachable)) continue;
            const double candidate = reached + transition.value - penalty;
            // The clash flag is sticky: once set, it stays set for the rest of the path.
            const std::size_t to =
                stateIndex(option, shiftedGroups + addsShift, (clash != 0 || transition.clash) ? 1 : 0);
            // On a tie the predecessor found first stays.
            if (candidate > current[to]) {
              current[to] = candidate;
              back[to] = static_cast<int>(from);
            }
          }
        }
      }
    }
    // The row just filled becomes the input of the next position, and after the last one
    // `previous` holds the final states.
    std::swap(previous, current);
  }

  double best = 0.0;
  std::size_t bestState = 0;
  bool found = false;
  for (std::size_t state = 0; state < stateCount; ++state) {
    if (!(previous[state] > unreachable)) continue;
    // Even states are clash-free, and only at the end is that certain, so the bonus is added here.
    // With a bonus of 150 and a penalty of 15, one shift that clears the only clash gains at least
    // 135 if no other transition changes.
    const double value = previous[state] + ((state % 2 == 0) ? planner.clashFreeBonus : 0.0);
    // `found` is needed because every total may be negative, and then none would beat the initial
    // 0.
    if (!found || value > best) {
      best = value;
      bestState = state;
      found = true;
    }
  }

  if (shifts != nullptr) {
    shifts->assign(m, 0);
    std::size_t state = bestState;
    for (std::size_t i = m; i-- > 0;) {
      // Dividing by the states per option drops the count and the flag: with three counts, state
      // 15 gives 15 / 6 = 2, a shift of +1 when `zero` is 1.
      const int option = static_cast<int>(state / (static_cast<std::size_t>(counts) * 2));
      (*shifts)[i] = option - zero;
      // Position 0 has no predecessor; its row still holds -1, so it must not be followed.
      if (i > 0) state = static_cast<std::size_t>(predecessors[i * stateCount + state]);
    }
  }
  return best;
}

}  // namespace tso::harmonize
