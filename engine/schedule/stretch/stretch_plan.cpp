/*
 * Turns a clip's segments into the numbered read requests of a stretch conversation. stretchRuns
 * groups the active segments, runIndexAt or splitRunsAt finds the run to begin with, and
 * planRequests walks the runs from the plan's cursor, so runs and cursor must be set before it is
 * called. For each frame range it asks the read function, built by makeReadFunction, whether to
 * take the decoded audio or which stems. Within a run each read starts where the one before it
 * stopped, which makes every start depend on the beats walked earlier.
 */
#include "engine/schedule/stretch/stretch_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "engine/core/math/js_number_conversions.h"

namespace tessaro::audio_engine::schedule {

namespace {

// Frame numbers wrap modulo 2^32 into 32 bits, as the application's arithmetic does.
std::int32_t frame(double x) { return jsmath::toInt32(x); }

// Subtracts as unsigned because signed overflow is undefined; -2^31 less 1 wraps to 2^31 - 1.
std::int32_t wrappingDifference(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

double sourceEnd(const StretchSegment& segment) { return segment.sourceStart + segment.sourceLength; }

// The stem gains at a probe beat, after the lane's factors: vocals, drums, bass, melody, vocals
// high quality, instrumental high quality.
struct StemGains {
  double vocals, drums, bass, melody, vocalsHq, instrumentalHq;

  bool allOff() const {
    return vocals <= -1 && drums <= -1 && bass <= -1 && melody <= -1 && vocalsHq <= -1 && instrumentalHq <= -1;
  }
  // Looks at the four classic stems only, and compares exactly: four levels of 1 are full, but 1,
  // 1, 1 and 0.99 are not.
  bool full() const { return vocals + drums + bass + melody == 4; }
  double maxClassic() const { return jsmath::max(jsmath::max(vocals, drums), jsmath::max(bass, melody)); }
};

StemGains gainsAt(const detail::StemsClip& clip, double beat, const StemFactors& factors) {
  static constexpr std::array<std::int32_t, 6> stemControls{1009, 1012, 1011, 1010, 1016, 1017};
  std::array<double, 6> v{};
  // The batch lookup fills all six levels in one call. Either way v follows the order of
  // stemControls, which the return below relies on.
  if (clip.values) {
    clip.values(beat, stemControls, v);
  } else {
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = clip.value(beat, stemControls[i]);
  }
  // The high quality stems have no factors of their own: vocals take the vocals factor, the
  // instrumental takes the melody factor.
  return {v[0] * factors.vocals, v[1] * factors.drums,  v[2] * factors.bass,
          v[3] * factors.melody, v[4] * factors.vocals, v[5] * factors.melody};
}

}  // namespace

std::vector<StretchRun> stretchRuns(std::vector<StretchSegment>& segments) {
  std::vector<StretchRun> runs;
  std::optional<StretchRun> open;
  const auto close = [&] {
    // Touches only segments the scan has already passed, so filling a gap cannot change which
    // later beats count as active.
    for (std::int32_t i = open->first; i <= open->last; ++i) segments[static_cast<std::size_t>(i)].active = true;
    runs.push_back(*open);
    open.reset();
  };
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(segments.size()); ++i) {
    if (segments[static_cast<std::size_t>(i)].active) {
      if (open) {
        open->last = i;
      } else {
        open = StretchRun{i, i, -1};
      }
    } else if (open && !(i > 4 && i <= open->last + 3)) {
      close();
    }
  }
  if (open) close();
  return runs;
}

std::uint64_t runIndexAt(const std::vector<StretchRun>& runs, std::int32_t clipBeat) {
  for (std::uint64_t i = 0; i < runs.size(); ++i) {
    if (runs[i].first >= clipBeat || runs[i].last >= clipBeat) return i;
  }
  return runs.size();
}

std::uint64_t splitRunsAt(std::vector<StretchRun>& runs, std::int32_t clipBeat, std::int32_t prerollBeats) {
  for (std::uint64_t i = 0; i < runs.size(); ++i) {
    StretchRun& run = runs[i];
    if (run.last < clipBeat) continue;
    // For a run of 4 to 20, beat 12 and 3 beats of pre-roll, start is 9: the run becomes 4 to 8
    // and 9 to 20, and the second is returned. For beat 5 start is held to 4 and nothing is split.
    const std::int32_t start = std::max(run.first, clipBeat - std::max(prerollBeats, 0));
    if (run.first >= start) return i;
    const StretchRun second{start, run.last, run.origin >= 0 ? run.origin : run.first};
    // Both halves are settled before the insert, which may move the elements and leave run
    // dangling.
    run.last = start - 1;
    runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(i) + 1, second);
    return i + 1;
  }
  return runs.size();
}

std::vector<StretchRequest> planRequests(const ConversationPlan& plan, const ReadFunction& read, double audioSeconds,
                                         bool leadInReads, std::optional<StretchRequest>* leadRequest) {
  std::vector<StretchRequest> requests;
  const std::vector<StretchSegment>& segments = plan.segments;
  const double r = plan.sampleRate;
  // The end of a read held to the audio's last sample, ceil(min(t, A - 1/r) x r), is taken as
  // min(ceil(t x r), ceil(A x r) - 1): (A - 1/r) x r can round above A x r - 1 (20 s at 96 kHz
  // does), which would take the read a frame past the audio.
  const double lastSampleEnd = std::ceil(audioSeconds * r) - 1;
  const auto endFrameWithin = [&](double time) { return jsmath::min(std::ceil(time * r), lastSampleEnd); };
  const std::int32_t lastSegment = static_cast<std::int32_t>(segments.size()) - 1;
  const auto segmentAt = [&](std::int32_t j) -> const StretchSegment* {
    return j >= 0 && j < static_cast<std::int32_t>(segments.size()) ? &segments[static_cast<std::size_t>(j)] : nullptr;
  };
  // Neighbours up to two frames apart count as continuous. A larger step in either direction, such
  // as a loop back, is a jump.
  const auto jumpsToNext = [&](const StretchSegment& s, std::int32_t j) {
    const StretchSegment* next = segmentAt(j + 1);
    return next != nullptr && next->sourceLength > 0 && std::fabs(next->sourceStart - sourceEnd(s)) > 2 / r;
  };
  std::uint32_t number = plan.lastRequestNumber;

  for (std::uint64_t runIndex = plan.runCursor; runIndex < plan.runs.size(); ++runIndex) {
    const StretchRun& run = plan.runs[runIndex];
    std::int32_t lastPlayable = -1;
    // Trailing beats without source are passed over, so that the run's final request falls on a
    // beat that has audio.
    for (std::int32_t j = run.last; j >= run.first; --j) {
      const StretchSegment* s = segmentAt(j);
      if (s != nullptr && s->sourceLength > 0) {
        lastPlayable = j;
        break;
      }
    }
    // A split run is walked from where the unsplit run began, so that its reads start on the same
    // frames as they would without the split.
    const std::int32_t walkStart = run.origin >= 0 && run.origin <= run.first ? run.origin : run.first;
    // Reset for each run: its first read starts a quarter second before its segment instead of
    // continuing the previous run.
    std::int32_t carried = -1;
    bool emitted = false;
    for (std::int32_t j = walkStart; j <= run.last; ++j) {
      const StretchSegment* segment = segmentAt(j);
      if (segment == nullptr || !(segment->sourceLength > 0)) continue;
      const StretchSegment& s = *segment;
      const bool final = j == lastPlayable || j >= lastSegment;
      double pad = 0.06;
      // If the last playable segment is only 50 ms long, a 60 ms pad here would take all its
      // frames and leave its own read empty. Without the pad this read stops at the segment's end.
      if (j + 1 == lastPlayable) {
        if (const StretchSegment* next = segmentAt(j + 1)) {
          const double u = jsmath::max(sourceEnd(s), next->sourceStart);
          pad = std::ceil((u + 0.06) * r) < endFrameWithin(sourceEnd(*next)) ? 0.06 : 0;
        }
      }
      const double startTime = s.sourceStart - 0.25;
      const double endTime = sourceEnd(s) + pad;
      const double endFrame = final ? endFrameWithin(endTime) : std::ceil(endTime * r);
      const std::int32_t start = carried != -1 ? carried : frame(std::floor(startTime * r));
      const std::int32_t count = wrappingDifference(frame(endFrame), start);
      // A read that is empty or longer than four seconds is not requested; its start is kept, so
      // the next segment's read covers those frames too.
      if (count > 4 * r || count < 1) {
        carried = start;
        continue;
      }
      if (!final && jumpsToNext(s, j)) {
        const StretchSegment& next = *segmentAt(j + 1);
        // The jump happens 13 ms before the segment's end and lands 13 ms before the next one's
        // start. A read padded by 60 ms thus plays 73 ms after the jump, and the next read begins
        // 60 ms into the next segment, just as it would without a jump.
        const double jumpAfter = jsmath::round((sourceEnd(s) - 0.013) * r) - start;
        const double jumpTo = jsmath::round((next.sourceStart - 0.013) * r);
        carried = frame(jsmath::max(count - jsmath::max(jumpAfter, 0), 0) + (jumpAfter < 0 ? jumpTo - jumpAfter : jumpTo));
      } else {
        carried = frame(static_cast<double>(start) + count);
      }
      // Beats before a split run's own first beat are walked only to bring carried forward.
      if (j < run.first) continue;

      const auto makeRequest = [&](std::int32_t a, std::int32_t k, bool first) {
        StretchRequest request;
        // Read before a and k are trimmed below: request.read and the jump keep the whole range,
        // while startFrame, frameCount, finalFrames and leadIn describe what remains after
        // skipFrames.
        request.read = read(a, k, j);
        if (!final && jumpsToNext(s, j)) {
          const StretchSegment& next = *segmentAt(j + 1);
          std::int32_t jumpAfter = frame(jsmath::round((sourceEnd(s) - 0.013) * r) - a);
          std::int32_t jumpTo = frame(jsmath::round((next.sourceStart - 0.013) * r));
          // The read begins past the jump point, so it jumps at once and lands equally far past
          // the target: -200 and 5000 become 0 and 5200.
          if (jumpAfter < 0) {
            jumpTo = wrappingDifference(jumpTo, jumpAfter);
            jumpAfter = 0;
          }
          const std::int32_t jumpFrames = std::max(wrappingDifference(k, jumpAfter), 0);
          if (jumpFrames > 0) {
            request.jump = StretchJump{jumpAfter, jumpTo, jumpFrames, frame(static_cast<double>(jumpFrames) + jumpTo),
                                       read(jumpTo, jumpFrames, j + 1)};
          }
        }
        // The quarter second before a segment belongs to the previous one, so its output length
        // follows that segment's ratio; segment 0 has to use its own.
        const StretchSegment& ratioSegment = j < 1 ? s : *segmentAt(j - 1);
        const double ratio = ratioSegment.timeRatio;
        const double outputStart = std::floor(s.outputStart * r);
        const double lead = jsmath::round(0.25 * r * ratio);
        request.outputFrame = frame(outputStart - lead);
        if (outputStart - lead < 0) {
          request.outputFrame = 0;
          // Output cannot start before frame 0, so source frames are dropped instead, leaving at
          // least one. At 48 kHz, ratio 1.25 and output start 0, lead is 15000 and skip 12000,
          // which moves a start of -12000 to 0.
          const double skip = jsmath::min(std::ceil((lead - outputStart) / ratio), k - 1);
          if (skip > 0) {
            request.skipFrames = frame(skip);
            a = wrappingDifference(a, -request.skipFrames);
            k = wrappingDifference(k, request.skipFrames);
          }
        }
        if (const StretchSegment* end = segmentAt(lastPlayable)) {
          request.runEndFrame = frame(std::floor((end->outputStart + end->outputLength) * r));
        }
        // Counts the frames up to the segment's real end, without the pad.
        if (final) request.finalFrames = frame(jsmath::min(std::ceil(sourceEnd(s) * r) - a, k));
        if (leadInReads && first && a > 0) {
          const std::int32_t g = frame(std::ceil(r * 0.06));
          // At 48 kHz g is 2880: a start of 5000 reads 2880 frames from 2120, and a start of 1000
          // reads just the 1000 that exist.
          const std::int32_t from = a - g < 1 ? 0 : a - g;
          request.leadIn = read(from, std::min(g, a), j);
        }
        request.kind = static_cast<std::int32_t>(plan.kind);
        request.segment = j;
        request.first = first;
        request.final = final;
        request.sampleRate = plan.sampleRate;
        request.startFrame = a;
        request.frameCount = leadInReads ? std::max(k, 512) : k;
        return request;
      };

      StretchRequest request = makeRequest(start, count, !emitted);
      number += 1;
      request.number = static_cast<std::int32_t>(number);
      // The normal request starts at a frame carried from beats that are not served. This one
      // starts from its own segment and shares the number, as the same place in the conversation.
      if (leadRequest != nullptr && requests.empty() && walkStart < run.first) {
        const std::int32_t leadStart = frame(std::floor(startTime * r));
        const std::int32_t leadCount = wrappingDifference(frame(endFrame), leadStart);
        if (leadCount > 0 && leadCount <= 4 * r) {
          StretchRequest alone = makeRequest(leadStart, leadCount, true);
          alone.number = request.number;
          *leadRequest = std::move(alone);
        }
      }
      requests.push_back(std::move(request));
      emitted = true;
    }
  }
  return requests;
}

ReadFunction makeReadFunction(detail::StemsClip clip, std::vector<StretchSegment> segments, double sampleRate,
                              StemFactors factors) {
  // Keeps its own copies of the segments and the view, but whatever the view's lookups refer to
  // must outlive it.
  return [clip = std::move(clip), segments = std::move(segments), sampleRate, factors](
             std::int32_t first, std::int32_t count, std::int32_t segment) {
    const StretchSegment* s = segment >= 0 && segment < static_cast<std::int32_t>(segments.size())
                                  ? &segments[static_cast<std::size_t>(segment)]
                                  : nullptr;
    const double base = segment + clip.startBeat + clip.offBeatOffset;
    // For a segment on beat 19 that starts at 2 s and lasts 0.5 s, a frame at 1.75 s gives beat
    // 18.5. planRequests passes only segments with a positive length, so the division holds.
    const auto beatOf = [&](double frameNumber) {
      return s != nullptr ? base + (frameNumber / sampleRate - s->sourceStart) / s->sourceLength : base;
    };
    SourceRead result;
    result.first = first;
    result.count = count;
    result.segment = segment;
    result.startBeat = beatOf(first);
    result.endBeat = beatOf(static_cast<double>(first) + count);
    // From the clip's end on no stem level is set, though nothing of the clip sounds there: a probe
    // that far reads the levels the clip ends with, or the last read, which reaches past the end,
    // would take the plain source in under the stems over its whole length.
    const double clipEnd = clip.offBeatOffset + clip.startBeat + clip.lengthBeats;
    const auto probe = [&](double beat) {
      return gainsAt(clip, beat >= clipEnd ? std::nextafter(clipEnd, -std::numeric_limits<double>::infinity()) : beat,
                     factors);
    };
    // A read can start before its segment, so the probe moves half a beat in, from 18.5 to 19.
    // Segment 0 probes the clip's start, before which the clip has no beats.
    const double firstProbe = segment != 0 ? result.startBeat + 0.5 : clip.startBeat + clip.offBeatOffset;
    const StemGains a = probe(firstProbe);
    const StemGains b = probe(result.endBeat);
    // Stems are needed only when an end has partial levels: two ends that are each full or all off
    // take the decoded audio, and the stem list stays empty.
    if ((a.allOff() && b.allOff()) || (a.full() && (b.full() || b.allOff())) || (a.allOff() && b.full())) {
      result.fullMix = true;
      return result;
    }
    result.stemsFallback = !clip.typedJingle && (a.maxClassic() <= -1 || b.maxClassic() <= -1);
    if (a.drums > 0 || b.drums > 0) result.stems.push_back(2);
    if (a.bass > 0 || b.bass > 0) result.stems.push_back(3);
    if (a.melody > 0 || b.melody > 0) result.stems.push_back(4);
    // High quality vocals at either end replace the classic vocals for the whole read, so the
    // voice is not mixed in twice.
    if (a.vocalsHq > 0 || b.vocalsHq > 0) {
      result.stems.push_back(9);
    } else if (a.vocals > 0 || b.vocals > 0) {
      result.stems.push_back(1);
    }
    if (a.instrumentalHq > 0 || b.instrumentalHq > 0) result.stems.push_back(10);
    return result;
  };
}

}  // namespace tessaro::audio_engine::schedule
