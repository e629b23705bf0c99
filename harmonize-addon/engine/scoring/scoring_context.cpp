/*
 * Prepares everything that valuing an order needs, so that the search itself mostly reads tables.
 * Tracks are optionally folded in tempo, cut into groups, and scored pairwise from the last track
 * of one group to the first track of the next. The key-shift planner, the tempo positions and the
 * fixed ends follow from the same groups. The parameters handed to orderValue are mere pointers
 * into the finished context, and orders are turned back into track ids at the end.
 */
#include "harmonize-addon/engine/scoring/scoring_context.h"

#include <algorithm>
#include <bit>
#include <unordered_map>

#include "harmonize-addon/engine/search/parallel_rows.h"
#include "harmonize-addon/engine/music/tempo_flow.h"
#include "harmonize-addon/engine/music/tempo_score.h"

namespace tso::harmonize {
namespace {

// The distinct values among `values` (bit for bit, so that equal inputs give equal scores) and, for
// each entry, the index of its value.
template <typename T, typename Key>
std::vector<T> distinctValues(const std::vector<T>& values, std::vector<std::uint32_t>& indexOf, Key key) {
  // Comparing bit patterns lets identical NaN tempos share one entry, while as doubles they would
  // never equal themselves. Tempos 120, 128, 120 yield the values 120, 128 and the indices 0, 1,
  // 0.
  std::unordered_map<decltype(key(T{})), std::uint32_t> seen;
  std::vector<T> distinct;
  indexOf.clear();
  indexOf.reserve(values.size());
  for (const T& value : values) {
    // The size is read before the value is appended, so it is the position the new value is about
    // to take.
    const auto [found, added] = seen.try_emplace(key(value), static_cast<std::uint32_t>(distinct.size()));
    if (added) distinct.push_back(value);
    indexOf.push_back(found->second);
  }
  return distinct;
}

// The three transition matrices. Every score is a pure function of the two tempos or the two keys,
// so each is worked out once per pair of distinct values (a crate holds few distinct keys and often
// repeats tempos): the rows of one leaving tempo share one row of tempo scores. The threads take
// leaving tempos in turn and fill their rows.
void fillTransitions(ScoringContext& context, int threads) {
  const auto size = static_cast<std::uint64_t>(context.groupCount);
  std::vector<double> lastBpms, firstBpms;
  std::vector<std::int32_t> keys;  // last keys, then first keys
  for (const TrackGroup& group : context.groups) {
    lastBpms.push_back(group.tracks.back().bpm);
    firstBpms.push_back(group.tracks.front().bpm);
    keys.push_back(group.tracks.back().key);
  }
  // The first keys start at offset size, which is why the entering key of group j is found at
  // keyIndex[size + j] further down.
  for (const TrackGroup& group : context.groups) keys.push_back(group.tracks.front().key);
  const auto bitsOf = [](double bpm) { return std::bit_cast<std::uint64_t>(bpm); };
  std::vector<std::uint32_t> leavingIndex, enteringIndex, keyIndex;
  const std::vector<double> leavingBpms = distinctValues(lastBpms, leavingIndex, bitsOf);
  const std::vector<double> enteringBpms = distinctValues(firstBpms, enteringIndex, bitsOf);
  const std::vector<std::int32_t> distinctKeys = distinctValues(keys, keyIndex, [](std::int32_t key) { return key; });

  const scoring::TransitionRules& rules = context.rules;
  const std::size_t keyKinds = distinctKeys.size();
  // Rows are the leaving key and columns the entering key; scores may differ by direction, so both
  // halves are filled.
  std::vector<double> keyTable(keyKinds * keyKinds);
  for (std::size_t a = 0; a < keyKinds; ++a) {
    for (std::size_t b = 0; b < keyKinds; ++b) {
      keyTable[a * keyKinds + b] = rules.keyScore(distinctKeys[a], distinctKeys[b]);
    }
  }
  std::vector<std::vector<std::uint32_t>> rowsLeaving(leavingBpms.size());
  // Each group lands in exactly one list, so the threads below write to separate matrix rows and
  // need no lock.
  for (std::uint32_t i = 0; i < size; ++i) rowsLeaving[leavingIndex[i]].push_back(i);

  // Each row is first touched by the thread that fills it, so the pages are also mapped in parallel.
  context.transitions = Matrix(size, size, Matrix::Unfilled{});
  context.tempoDrops = Matrix(size, size, Matrix::Unfilled{});
  context.keyScores = Matrix(size, size, Matrix::Unfilled{});
  forEachRow(leavingBpms.size(), threads, [&](std::uint64_t leaving) {
    // The buffer is kept per thread and reused between leaving tempos; every entry is overwritten
    // before it is read.
    thread_local std::vector<TempoScores> tempoRow;
    tempoRow.resize(enteringBpms.size());
    for (std::size_t b = 0; b < enteringBpms.size(); ++b) {
      tempoRow[b] = rules.tempoScores(leavingBpms[leaving], enteringBpms[b]);
    }
    for (const std::uint32_t i : rowsLeaving[leaving]) {
      const std::size_t fromKey = keyIndex[i];
      for (std::uint64_t j = 0; j < size; ++j) {
        // The matrices start unfilled, so the diagonal has to be written too. Its zeros mean that
        // a group following itself scores nothing.
        if (i == j) {
          context.transitions(i, j) = 0.0;
          context.keyScores(i, j) = 0.0;
          context.tempoDrops(i, j) = 0.0;
          continue;
        }
        const TempoScores& tempo = tempoRow[enteringIndex[j]];
        const double key = keyTable[fromKey * keyKinds + keyIndex[size + j]];
        context.transitions(i, j) = key + tempo.directed;
        context.keyScores(i, j) = key;
        // If a fall scores 0.7 and the matching rise 0.8, the drop is 0.1. orderValue adds it back
        // where the target curve descends, so a wanted fall costs no more than a rise. The lower
        // bound of 0 keeps this from ever becoming a penalty.
        context.tempoDrops(i, j) = std::max(tempo.undirected - tempo.directed, 0.0);
      }
    }
  });
}

}  // namespace

ScoringContext buildScoringContext(const HarmonizeSettings& settings, const std::vector<Track>& tracks, int threads) {
  ScoringContext context;
  // Folding comes before grouping, so the groups, the matrices and the tempo positions all work
  // with the folded tempos.
  context.tracks = settings.allowDoubleHalfBPM ? foldTempos(tracks) : tracks;
  context.groups = groupLockedTracks(context.tracks);
  const auto n = static_cast<std::int32_t>(context.groups.size());
  context.groupCount = n;

  // A priority of 0.3 weighs keys by 0.3 and tempo by 0.7; the legacy rules get the settings
  // without these weights.
  const double keyWeight = std::clamp(settings.priority, 0.0, 1.0);
  context.rules = settings.legacyRules ? scoring::legacy(settings) : scoring::continuous(settings, 1.0 - keyWeight, keyWeight);

  // The rules, groups and groupCount must be in place by now, since the matrices are computed from
  // them.
  fillTransitions(context, threads);

  // Eleven semitones reach every other key, as a twelfth would lead back to the starting one.
  const std::int32_t maxKeyShift = std::clamp(settings.maxKeyShift, 0, 11);
  const std::int32_t maxShiftedTracks = std::max(settings.maxShiftedTracks, 0);
  // For the legacy rules, the score of a key followed by itself tells whether keys count at all.
  const bool keysCanMatter = settings.legacyRules ? context.rules.keyScore(0, 0) > 0.0 : keyWeight > 0.0;
  if (keysCanMatter) {
    std::vector<std::int32_t> lastKeys;
    std::vector<std::int32_t> firstKeys;
    lastKeys.reserve(context.groups.size());
    firstKeys.reserve(context.groups.size());
    for (const TrackGroup& group : context.groups) {
      lastKeys.push_back(group.tracks.back().key);
      firstKeys.push_back(group.tracks.front().key);
    }
    // The planner is created even when maxKeyShift is 0, because the bonus for an order without
    // clashes is also applied through it.
    context.keyShiftPlanner = std::make_unique<KeyShiftPlanner>(
        std::move(lastKeys), std::move(firstKeys), context.rules.keyScore, maxKeyShift, maxShiftedTracks,
        std::max(settings.keyShiftPenalty, 0.0), std::max(settings.zeroClashBonus, 0.0));
  }

  std::vector<double> firstTempos;
  firstTempos.reserve(context.groups.size());
  for (const TrackGroup& group : context.groups) firstTempos.push_back(group.tracks.front().bpm);
  context.tempoPositions = normalizeTempos(firstTempos);
  // The curve has static storage, so this pointer stays valid when the context is moved to the
  // caller.
  context.tempoCurve = &tempoFlowCurve(settings.tempoFlow);

  // An empty list has no group to hold, so no end is fixed then.
  context.fixedFirst = settings.lockFirstTrack && n > 0 ? 0 : -1;
  // With no groups n - 1 is already -1. With one group and both locks on, both ends are group 0
  // and no group is free.
  context.fixedLast = settings.lockLastTrack ? n - 1 : -1;
  for (std::int32_t g = 0; g < n; ++g) {
    if (g != context.fixedFirst && g != context.fixedLast) context.freeGroups.push_back(g);
  }
  return context;
}

OrderValueParams orderValueParams(const ScoringContext& context, double tempoFlowWeight, const KeyShiftPlanner* planner) {
  OrderValueParams params;
  // These pointers lead into the context's own members, so the context must outlive the parameters
  // and must not be moved while they are in use.
  params.transitions = &context.transitions;
  params.tempoDrops = &context.tempoDrops;
  params.keyScores = &context.keyScores;
  params.tempoPositions = &context.tempoPositions;
  params.tempoCurve = context.tempoCurve;
  params.tempoFlowWeight = tempoFlowWeight;
  params.fixedFirst = context.fixedFirst;
  params.fixedLast = context.fixedLast;
  params.keyShiftPlanner = planner;
  return params;
}

std::vector<std::string> expandOrder(const ScoringContext& context, const std::vector<int>& order) {
  std::vector<std::string> ids;
  const auto appendGroup = [&](int g) {
    for (const Track& track : context.groups[static_cast<std::size_t>(g)].tracks) ids.push_back(track.id);
  };
  if (context.fixedFirst >= 0) appendGroup(context.fixedFirst);
  // The order must hold free groups alone, as the fixed ends are added around it here.
  for (const int g : order) appendGroup(g);
  if (context.fixedLast >= 0) appendGroup(context.fixedLast);
  return ids;
}

}  // namespace tso::harmonize
