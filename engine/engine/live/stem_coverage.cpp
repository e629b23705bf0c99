#include "engine/engine/live/stem_coverage.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

#include "engine/cache/live/audio_cache.h"
#include "engine/cache/premix/stem_planning.h"
#include "engine/stems/service/controller/stems_controller.h"

namespace tessaro::audio_engine::engine {
namespace {

constexpr double kBlockSeconds = 2048.0 / 44100.0;
constexpr std::int64_t kStemSegmentFrames = 308700;

double playTimeOf(const CoverageSegment& segment, std::uint64_t index) {
  if (segment.plan == nullptr || index >= segment.plan->beats.size()) return std::numeric_limits<double>::infinity();
  return segment.plan->beats[index].renderTime;
}

std::string fixed(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

bool sameRanges(const std::vector<stems::BlockingRange>& a, const std::vector<stems::BlockingRange>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.audioKey == y.audioKey && x.start == y.start && x.end == y.end;
  });
}

}  // namespace

StemCoverage::StemCoverage(StemsController* controller, std::shared_ptr<render::AudioCache> cache, bool highQuality,
                           std::function<void(const std::string&)> note)
    : controller_(controller), cache_(std::move(cache)), highQuality_(highQuality), note_(std::move(note)) {}

bool StemCoverage::beingSeparated(const CoverageSegment& segment, std::uint64_t index) const {
  if (controller_ == nullptr) return false;
  return std::any_of(segment.missing.begin(), segment.missing.end(), [&](const render::MissingInput& read) {
    return read.beat <= index && controller_->hasWork(read.key, read.first, read.end);
  });
}

bool StemCoverage::timedOut(const CoverageSegment& segment, std::int64_t askedAt, double beat, std::int64_t now) {
  if (now - askedAt < kGiveUpNanoseconds || beingSeparated(segment, 0)) return false;
  note_("beat " + fixed(beat) + " was not covered " + fixed(double(kGiveUpNanoseconds) / 1e9) +
        " s after it was asked for: playing on without it");
  return true;
}

void StemCoverage::noteStreamWait(const std::string& source, double beat, std::int64_t askedAt, std::int64_t now) {
  if (streamWaitNoted_ || now - askedAt < kGiveUpNanoseconds) return;
  streamWaitNoted_ = true;
  note_("beat " + fixed(beat) + " waits for the streamed source " + source + ", not available " +
        fixed(double(kGiveUpNanoseconds) / 1e9) + " s after it was asked for: the play waits for it");
}

void StemCoverage::missingStems(const CoverageSegment& current, const CoverageSegment* pending, std::int64_t now) {
  std::set<Key> seen, missing;
  missingStemsOf(current, now, seen, missing);
  if (pending != nullptr) missingStemsOf(*pending, now, seen, missing);
  std::erase_if(firstMissing_, [&](const auto& entry) { return !missing.contains(entry.first); });
  std::erase_if(silenced_, [&](const Key& key) { return !missing.contains(key); });
  std::erase_if(requested_, [&](const Key& key) { return !seen.contains(key); });
}

void StemCoverage::missingStemsOf(const CoverageSegment& segment, std::int64_t now, std::set<Key>& seen,
                                  std::set<Key>& missing) {
  for (const render::MissingInput& read : segment.missing) {
    // A read that misses no stems waits for its source, not for a separation.
    if (read.stems.empty()) continue;
    const Key key{read.key, read.first, read.end};
    seen.insert(key);
    if (controller_ != nullptr) {
      if (controller_->hasWork(read.key, read.first, read.end)) continue;
      if (requested_.insert(key).second && requestReads(segment, read)) continue;
    }
    missing.insert(key);
    const std::int64_t since = firstMissing_.emplace(key, now).first->second;
    // Given up on once while it stays missing: its segments play silent.
    if (now - since < kSilentAfterNanoseconds || !silenced_.insert(key).second) continue;
    std::vector<std::int32_t> segments;
    if (read.end > read.first) {
      for (std::int64_t index = read.first / kStemSegmentFrames; index <= (read.end - 1) / kStemSegmentFrames;
           ++index) {
        segments.push_back(static_cast<std::int32_t>(index));
      }
    }
    if (cache_ && !segments.empty()) cache_->stemSegmentsSilent(read.key, segments);
    note_("stems of " + read.key + " for source frames " + std::to_string(read.first) + ".." +
          std::to_string(read.end) + " are missing and not being separated: they play silent");
  }
}

bool StemCoverage::requestReads(const CoverageSegment& segment, const render::MissingInput& read) const {
  render::SourceStemFacts facts{read.key, read.end, read.end, false};
  double beat = 0.0;
  if (segment.plan != nullptr) {
    const std::vector<schedule::ClipSource>& sources = segment.plan->clipSources;
    const auto source = std::find_if(sources.begin(), sources.end(),
                                     [&](const schedule::ClipSource& clip) { return clip.audioKey == read.key; });
    if (source != sources.end()) {
      facts = render::sourceStemFacts(*segment.plan, static_cast<std::size_t>(source - sources.begin()));
    }
    if (read.beat < segment.plan->beats.size()) beat = segment.plan->beats[read.beat].beat;
  }
  std::vector<render::StemReadSpan> spans;
  spans.reserve(read.stems.size());
  for (const render::MissingInput::StemRange& range : read.stems) {
    spans.push_back({range.stem, range.first, range.frames, beat});
  }
  return !controller_->requestReads(facts, spans, highQuality_, playTimeOf(segment, read.beat)).empty();
}

StemCoverage::Block StemCoverage::updateMark(const CoverageSegment& current, double playNow, bool waitingForStart) {
  std::optional<double> earliest;
  for (const render::MissingInput& read : current.missing) {
    if (read.beat >= current.beatLimit) continue;
    const double at = playTimeOf(current, read.beat);
    if (!earliest || at < *earliest) earliest = at;
  }
  if (!mark_ || playNow + kBlockSeconds < *mark_ - 1e-6) {
    mark_ = earliest;
  } else {
    // Within one block of the mark: it moves on once the feed covers the beat there.
    std::optional<std::uint64_t> atMark;
    for (std::uint64_t index = 0; index < current.beatLimit && playTimeOf(current, index) < *mark_ + 1.0; ++index) {
      atMark = index;
    }
    if (atMark && current.covered && current.covered(*atMark)) {
      mark_ = earliest && *earliest > *mark_ ? earliest : std::nullopt;
    }
  }
  Block block;
  block.blocked = mark_ && playNow + kBlockSeconds >= *mark_ - 1e-6 && !waitingForStart;
  if (block.blocked && current.plan != nullptr) {
    for (const schedule::BeatPlan& beat : current.plan->beats) {
      if (beat.renderTime >= *mark_ - 1e-6) {
        block.beat = beat.beat;
        break;
      }
    }
  }
  return block;
}

void StemCoverage::collect(std::vector<stems::BlockingRange>& list, const CoverageSegment& segment, double until) {
  for (const render::MissingInput& read : segment.missing) {
    if (playTimeOf(segment, read.beat) > until) continue;
    const bool listed = std::any_of(list.begin(), list.end(), [&](const stems::BlockingRange& range) {
      return range.audioKey == read.key && range.start == read.first && range.end == read.end;
    });
    if (!listed) list.push_back({read.key, read.first, read.end});
  }
}

bool StemCoverage::updateBlocking(const CoverageSegment& current, const CoverageSegment* pending,
                                  bool waitingForStart, bool blocked) {
  std::vector<stems::BlockingRange> list;
  if (waitingForStart && beingSeparated(current, 0)) collect(list, current, playTimeOf(current, 0));
  if (blocked && mark_) collect(list, current, *mark_ + 1.0);
  if (pending != nullptr && beingSeparated(*pending, 0)) collect(list, *pending, playTimeOf(*pending, 0));
  if (!sameRanges(list, sent_)) {
    if (controller_ != nullptr) controller_->setBlocking(list);
    sent_ = list;
  }
  return !list.empty();
}

void StemCoverage::finish() {
  if (controller_ != nullptr) controller_->setBlocking({});
  sent_.clear();
}

std::optional<double> StemCoverage::coverageHorizon(const CoverageSegment& segment) {
  for (std::uint64_t index = 0; index < segment.beatLimit; ++index) {
    if (segment.covered && !segment.covered(index)) return playTimeOf(segment, index) - kBlockSeconds;
  }
  return std::nullopt;
}

}  // namespace tessaro::audio_engine::engine
