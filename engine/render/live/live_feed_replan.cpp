// Replanning a running live feed: an edited plan is swapped in, conversations whose stretched
// output stays valid are kept with their stretchers, the others retire and keep serving what they
// already produced up to the edit.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/render/live/live_feed_impl.h"
#include "engine/render/shared/feed_frames.h"

namespace tessaro::audio_engine::render {

namespace {

constexpr std::int32_t kBackupChannel = 1000000;
// What a stretcher kept before a change of its lane was sent ends this many segments before the
// first that changed: a block's ratio is looked up at its end, which may lie in the next segment.
constexpr std::int32_t kSegmentsBeforeChange = 2;
// A request's run end only caps its output near that end: requests whose output ends further
// before both the old and the new run end stretch alike.
constexpr double kRunEndDistanceSeconds = 2.0;

std::string laneKey(const schedule::ConversationPlan& lane, const schedule::ExportSchedule& plan) {
  const std::string source =
      lane.clipSource < plan.clipSources.size() ? plan.clipSources[lane.clipSource].mixDataKey : std::string();
  return source + "\n" + lane.audioKey + "\n" + std::to_string(lane.channel);
}

// The request fields a replan compares: what the stretcher is asked for, not how it is numbered.
bool sameRequest(schedule::StretchRequest a, schedule::StretchRequest b, bool first) {
  a.number = b.number;
  a.kind = b.kind;
  if (first) {
    a.first = b.first;
    a.leadIn = b.leadIn;
  }
  return a == b;
}

// Two plans of one lane place its unchanged beats alike, though the seconds of each come from
// its plan's own beat map: one whose transitions or later tracks changed may give them a last bit
// of their own. Far below a frame, that is no change of what the stretcher is asked for.
constexpr double kAlikeSeconds = 1e-9;

bool alike(double a, double b) { return a == b || std::fabs(a - b) <= kAlikeSeconds; }

bool sameSegment(const schedule::StretchSegment& a, const schedule::StretchSegment& b) {
  schedule::StretchSegment placed = a;
  if (alike(a.sourceStart, b.sourceStart) && alike(a.sourceLength, b.sourceLength) &&
      alike(a.outputStart, b.outputStart) && alike(a.outputLength, b.outputLength) &&
      alike(a.timeRatio, b.timeRatio)) {
    placed.sourceStart = b.sourceStart;
    placed.sourceLength = b.sourceLength;
    placed.outputStart = b.outputStart;
    placed.outputLength = b.outputLength;
    placed.timeRatio = b.timeRatio;
  }
  return placed == b;
}

// A stretcher that can go on under a new plan's set-up: open, its own and handing nothing over.
bool settable(const LiveFeed::Impl::Conversation& c) {
  return c.opened && !c.closed && !c.substitute && c.borrower == nullptr && c.lent == nullptr && c.handOvers.empty();
}

// The same lane identity: source, channel, rate, quality and kind.
bool sameLane(const schedule::ConversationPlan& lane, const schedule::ConversationPlan& old, std::int32_t channel) {
  return lane.audioKey == old.audioKey && lane.channel == channel && lane.sampleRate == old.sampleRate &&
         lane.quality == old.quality && lane.kind == old.kind && !lane.requests.empty();
}

// Spans that start before the edit, moved onto the new plan's time.
void cutAndShift(LiveFeed::Impl::TimeSpans& spans, double edit, double shift) {
  LiveFeed::Impl::TimeSpans kept;
  for (const LiveFeed::Impl::Span& span : spans.spans) {
    if (span.start < edit) kept.add({span.start + shift, span.end + shift, span.firstFrame});
  }
  kept.sort();
  spans = std::move(kept);
}

// The channel's backup levels, none read yet when it has none.
LiveFeed::Impl::BackupLevels& levelsOf(std::map<std::pair<std::string, std::int32_t>, LiveFeed::Impl::BackupLevels>& all,
                                       const std::string& key, std::int32_t channel) {
  const auto [at, made] = all.try_emplace({key, channel});
  if (made) at->second.fill(-std::numeric_limits<double>::infinity());
  return at->second;
}

}  // namespace

ReplanResult LiveFeed::Impl::replan(std::shared_ptr<const model::Project> project,
                                    std::shared_ptr<const schedule::ExportSchedule> schedule,
                                    std::shared_ptr<const schedule::ControlSource> controls, CacheSink& sink,
                                    bool extending, double refuseStartsWithin) {
  if (!project || !schedule || !controls || schedule->beats.empty()) {
    throw std::invalid_argument("LiveFeed::replan needs a project, a schedule with beats and controls");
  }
  ReplanResult result;
  std::vector<Command> commands;
  std::vector<std::shared_ptr<const void>> released;
  {
    std::unique_lock guard(lock);
    if (finished) return result;
    hold = true;
    waitIdle(guard);
    const std::int32_t editBeat = schedule->beats.front().beat;
    const auto& playing = sched().beats;
    const auto at = std::find_if(playing.begin(), playing.end(),
                                 [&](const schedule::BeatPlan& beat) { return beat.beat == editBeat; });
    if (at == playing.end()) {
      hold = false;
      guard.unlock();
      wake.notify_all();
      throw std::invalid_argument("LiveFeed::replan: the edit's beat " + std::to_string(editBeat) +
                                  " is not in the playing plan");
    }
    // By the lane each conversation serves in the playing plan: a conversation borrowed from an
    // older feed still reads that feed's lane, whose id is not this plan's.
    std::map<std::string, std::shared_ptr<Conversation>> byKey;
    for (const auto& c : conversations) byKey.emplace(laneKey(sched().conversations[c->laneIndex], sched()), c);
    // What each lane of the new plan keeps of its conversation; a conversation goes to one lane.
    std::vector<std::optional<KeptPart>> kept(schedule->conversations.size());
    std::set<std::string> keptKeys;
    for (std::uint64_t i = 0; i < kept.size(); ++i) {
      const std::string key = laneKey(schedule->conversations[i], *schedule);
      const auto found = byKey.find(key);
      if (found == byKey.end() || keptKeys.count(key) != 0) continue;
      kept[i] = keptPart(*found->second, *schedule, *controls, i, extending);
      if (kept[i]) keptKeys.insert(key);
    }
    if (refuseStartsWithin > 0 && startsWithin(*schedule, kept, refuseStartsWithin)) {
      hold = false;
      guard.unlock();
      wake.notify_all();
      result.refused = true;
      return result;
    }
    takePending(commands);
    const auto n = static_cast<std::uint64_t>(at - playing.begin());
    const double edit = at->renderTime;
    const double shift = schedule->beats.front().renderTime - edit;
    backupsNeededUntil += shift;
    // A collection still to run for a play time posted before the replan reads it on the new clock:
    // taken on the old one, it could place the play past retired conversations it has not passed.
    postedPlay.store(postedPlay.load(std::memory_order_relaxed) + shift, std::memory_order_relaxed);
    // What retired at earlier replans moves onto the new clock too: left on the old one, it would
    // seem ahead of the play for as long as edits keep moving the clock back.
    constexpr double kWhole = std::numeric_limits<double>::infinity();
    for (const auto& c : retired) cutAndShift(c->spans, kWhole, shift);
    for (const auto& s : retiredScratches) cutAndShift(s->spans, kWhole, shift);
    for (BackupHold& held : backupHolds) held.until += shift;
    for (auto& [channel, levels] : backupLevels) {
      for (double& until : levels) until += shift;
    }
    // The play cuts the playing plan's notes from the new plan's first note on (and from shortly
    // before the edit); what retires sounds only in the notes that start before that, on the
    // playing plan's clock.
    double heardUntil = edit;
    const schedule::BeatPlan& first = schedule->beats.front();
    for (std::uint64_t note = first.firstNote; note < first.firstNote + first.noteCount && note < schedule->notes.size();
         ++note) {
      heardUntil = std::min(heardUntil, schedule->notes[note].start - shift);
    }
    heardUntil -= 0.001;

    releaseLater.insert(releaseLater.end(), planHold.begin(), planHold.end());
    planHold = {schedule, controls, project};
    projectPtr = project.get();
    schedulePtr = schedule.get();
    controlsPtr = controls.get();

    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    endStartTiming(now);
    std::set<std::pair<std::string, std::int32_t>> taken;
    std::vector<std::shared_ptr<Conversation>> next;
    for (std::uint64_t i = 0; i < sched().conversations.size(); ++i) {
      const schedule::ConversationPlan& lane = sched().conversations[i];
      const auto found = byKey.find(laneKey(lane, sched()));
      std::optional<std::uint64_t> split;
      std::optional<std::uint64_t> changedFrom;
      if (kept[i]) {
        split = kept[i]->split;
        changedFrom = kept[i]->changedFrom;
      }
      if (split) {
        std::shared_ptr<Conversation> c = found->second;
        const double endBefore = c->lane->endSeconds;
        // Placed alike, though not to the last bit: the stretcher goes on with the new plan's seconds.
        const bool placedAnew = !changedFrom && c->opened && !(c->lane->segments == lane.segments);
        c->slots.resize(*split);
        c->lane = &lane;
        c->laneIndex = i;
        appendGeneration(*c, i, 0, true);
        rebuildRequestIndex(*c);
        if (changedFrom) {
          // Posted behind the requests it was sent, which read only the tempo map entries both
          // maps share. A changed request that starts a run restarts the stretcher with its
          // pre-roll, as in a stretcher made for the new plan.
          setUpStretcher(*c);
          // The channel ends where the changed lane's output does: read past that, it is silent.
          if (c->channelAnnounced && lane.endSeconds != endBefore) {
            commands.push_back({Command::setDuration, lane.audioKey, c->channel, 0, 0, lane.endSeconds, nullptr, nullptr});
          }
          for (std::uint64_t k = std::max<std::uint64_t>(*changedFrom, *split + 1); k < c->slots.size(); ++k) {
            c->slots[k].replanned = false;
          }
        } else if (placedAnew) {
          setUpStretcher(*c);
        }
        retireGenerations(*c);
        cutAndShift(c->spans, edit, shift);
        byKey.erase(found);
        next.push_back(std::move(c));
        ++result.kept;
        continue;
      }
      next.push_back(makeConversation(i));
      next.back()->firstPutAwaited = !lane.requests.empty();
      if (!lane.requests.empty()) taken.insert({lane.audioKey, lane.channel});
      ++(found != byKey.end() ? result.replaced : result.started);
    }

    // Each channel moves once, so that what one replan moves shares its newest backup.
    std::set<std::pair<std::string, std::int32_t>> moved;
    const auto moveOnce = [&](const std::string& key, std::int32_t channel, double until) {
      if (moved.insert({key, channel}).second) moveToBackups(key, channel, commands);
      backupsNeededUntil = std::max(backupsNeededUntil, until);
      double& newest = levelsOf(backupLevels, key, channel).front();
      newest = std::max(newest, until);
    };
    const auto toBackup = [&](Conversation& c) {
      if (c.channel >= kBackupChannel || taken.count({c.lane->audioKey, c.channel}) == 0) return;
      moveOnce(c.lane->audioKey, c.channel, c.spans.latestEnd);
      c.channel += kBackupChannel;
      c.put.clear();
      c.putRanges.clear();
    };
    for (const auto& c : retired) toBackup(*c);
    for (auto& [key, c] : byKey) {
      // The notes still heard may come from a plan older than the playing one: an edit on the
      // playing plan's first beat leaves none of its own beats before it, while the replaced plans'
      // beats still read what the conversation has to put.
      cutAndShift(c->spans, heardUntil, shift);
      const std::uint64_t count = std::max(n == 0 ? 0 : neededCount(*c, n - 1), heardCount(*c));
      c->allowed = count;
      c->wanted = std::min(c->wanted, count);
      c->needed = std::min(c->needed, count);
      c->cutByEdit = true;
      toBackup(*c);
      retired.push_back(c);
      ++result.retired;
    }
    conversations = std::move(next);

    // Scratches: an unchanged job keeps its rendered audio.
    std::vector<std::shared_ptr<Scratch>> old = std::move(scratches);
    scratches.clear();
    makeScratches();
    for (auto& fresh : scratches) {
      const auto same = std::find_if(old.begin(), old.end(), [&](const auto& s) {
        return s && !s->channelEnded && s->job == fresh->job;
      });
      if (same == old.end()) continue;
      std::shared_ptr<Scratch> kept = std::move(*same);
      cutAndShift(kept->spans, edit, shift);
      kept->firstBeat = fresh->firstBeat;
      kept->wanted = false;
      kept->deadline = kNoDeadline;
      fresh = std::move(kept);
    }
    for (auto& s : old) {
      if (!s) continue;
      cutAndShift(s->spans, heardUntil, shift);
      const bool playing = s->channelOpen();
      bool reused = false;
      for (auto& fresh : scratches) {
        if (fresh->job.sourceKey != s->job.sourceKey || fresh->job.channel != s->job.channel) continue;
        reused = true;
        fresh->channelContinues = fresh->channelContinues || playing;
      }
      if (reused) {
        // The retired passage keeps playing its own audio until the edit, from the channel's backup.
        if (playing) moveOnce(s->job.sourceKey, s->job.channel, s->spans.latestEnd);
        s->channelEnded = true;
      }
      retiredScratches.push_back(std::move(s));
    }

    for (auto& [key, source] : sources) cutAndShift(source.spans, edit, shift);
    buildSources();
    indexReads();
    beginStartTiming(now);
    for (auto& s : scratches) {
      if (!s->channelContinues) continue;
      std::int64_t from = std::numeric_limits<std::int64_t>::max();
      for (const Span& span : s->spans.spans) from = std::min(from, span.firstFrame);
      s->continuesFrom = from == std::numeric_limits<std::int64_t>::max() ? 0 : from;
    }
    for (auto& [key, source] : sources) source.channels.clear();
    std::vector<std::string> keys;
    for (const auto& c : conversations) sources[c->lane->audioKey].channels.insert(c->stemChannels.begin(), c->stemChannels.end());
    for (const auto& c : retired) sources[c->lane->audioKey].channels.insert(c->stemChannels.begin(), c->stemChannels.end());
    for (const auto& [key, source] : sources) keys.push_back(key);
    if (cacheClient >= 0) {
      cache->addReaderKeys(cacheClient, keys);
      for (const auto& [key, source] : sources) {
        for (const std::int32_t channel : source.channels) cache->advanceReader(cacheClient, key, channel, 0);
      }
    }
    wantedThrough.reset();
    lastCollected = 0;
    collectCallsSeen = collectCalls.load(std::memory_order_acquire);
    hold = false;
    released = takeReleased();
  }
  wake.notify_all();
  reportReleased(std::move(released));
  replay(sink, commands);
  return result;
}

std::optional<LiveFeed::Impl::KeptPart> LiveFeed::Impl::keptPart(const Conversation& c,
                                                                 const schedule::ExportSchedule& plan,
                                                                 const schedule::ControlSource& controls,
                                                                 std::uint64_t laneIndex, bool extending) {
  const schedule::ConversationPlan& lane = plan.conversations[laneIndex];
  const schedule::ConversationPlan& old = *c.lane;
  bool match = sameLane(lane, old, c.channel) && lane.segments.size() == old.segments.size();
  std::uint64_t p = 0;
  if (match) {
    const std::int32_t b = lane.requests.front().segment;
    while (p < c.slots.size() && c.slots[p].request->segment < b) ++p;
    match = c.slots.size() - p == lane.requests.size();
    const std::size_t from = b < 2 ? 0 : static_cast<std::size_t>(b - 1);
    // Only a stretcher that can take the new plan's seconds is kept for seconds placed alike.
    const bool setUpAnew = !c.opened || settable(c);
    for (std::size_t k = from; match && k < lane.segments.size(); ++k) {
      match = setUpAnew ? sameSegment(lane.segments[k], old.segments[k]) : lane.segments[k] == old.segments[k];
    }
    for (std::uint64_t k = 0; match && k < lane.requests.size(); ++k) {
      match = sameRequest(lane.requests[k], *c.slots[p + k].request, k == 0);
    }
  }
  if (match && !extending) {
    // Everything already premixed from the split on must premix to the same input.
    Premixer premixer(*cache, plan, laneIndex, controls);
    for (std::uint64_t k = p; match && k < c.nextPremix; ++k) {
      const PremixResult input = premixer.premixAt(k - p);
      match = planeDigest(input.left.data(), input.left.size()) + planeDigest(input.right.data(), input.right.size()) ==
              c.inputDigests[k];
    }
  }
  if (match) return KeptPart{p, std::nullopt};
  if (!options.keepStretchersBeforeChanges) return std::nullopt;
  // A playing stretcher whose lane changes only past what it was sent goes on with the changed
  // requests under the new tempo map, rather than a new one stretching anew what did not change.
  p = 0;
  if (!lane.requests.empty()) {
    while (p < c.slots.size() && c.slots[p].request->segment < lane.requests.front().segment) ++p;
  }
  const std::uint64_t q = unchangedRequests(c, plan, controls, laneIndex, p, extending);
  if (q == 0) return std::nullopt;
  return KeptPart{p, p + q};
}

bool LiveFeed::Impl::startsWithin(const schedule::ExportSchedule& plan, const std::vector<std::optional<KeptPart>>& kept,
                                  double seconds) {
  const double until = plan.beats.front().renderTime + seconds;
  for (const schedule::BeatPlan& beat : plan.beats) {
    const std::uint64_t end = std::min<std::uint64_t>(beat.firstNote + beat.noteCount, plan.notes.size());
    for (std::uint64_t n = beat.firstNote; n < end; ++n) {
      const schedule::ScheduledNote& note = plan.notes[n];
      if (note.start >= until || note.channel == 0 || note.clipSource >= plan.clipSources.size()) continue;
      const schedule::ClipSource& clip = plan.clipSources[note.clipSource];
      if (!clip.conversation || *clip.conversation >= plan.conversations.size() || clip.channel != note.channel) continue;
      if (!kept[*clip.conversation] && !plan.conversations[*clip.conversation].requests.empty()) return true;
    }
  }
  return false;
}

std::uint64_t LiveFeed::Impl::unchangedRequests(const Conversation& c, const schedule::ExportSchedule& plan,
                                                const schedule::ControlSource& controls, std::uint64_t laneIndex,
                                                std::uint64_t split, bool extending) {
  const schedule::ConversationPlan& lane = plan.conversations[laneIndex];
  const schedule::ConversationPlan& old = *c.lane;
  if (!settable(c) || !sameLane(lane, old, c.channel)) return 0;
  const std::int32_t b = lane.requests.front().segment;
  std::size_t changed = std::min(lane.segments.size(), old.segments.size());
  for (std::size_t k = b < 2 ? 0 : static_cast<std::size_t>(b - 1); k < changed; ++k) {
    if (!sameSegment(lane.segments[k], old.segments[k])) changed = k;
  }
  const double rate = lane.sampleRate;
  std::uint64_t q = 0;
  for (; q < lane.requests.size() && split + q < std::min(c.slots.size(), c.limit()); ++q) {
    const schedule::StretchRequest& fresh = lane.requests[q];
    const schedule::StretchRequest& sent = *c.slots[split + q].request;
    if (fresh.segment < 0 || fresh.segment + kSegmentsBeforeChange >= static_cast<std::int64_t>(changed)) break;
    schedule::StretchRequest alike = fresh;
    alike.runEndFrame = sent.runEndFrame;
    if (!sameRequest(alike, sent, q == 0)) break;
    if (fresh.runEndFrame != sent.runEndFrame) {
      const schedule::StretchSegment& s = lane.segments[static_cast<std::size_t>(fresh.segment)];
      const std::int64_t end = detail::ceilFrames((s.outputStart + s.outputLength + kRunEndDistanceSeconds) * rate);
      if (fresh.runEndFrame < end || sent.runEndFrame < end) break;
    }
  }
  // Nothing past the prefix may have gone to the stretcher.
  if (c.nextPremix > split + q) return 0;
  if (!extending) {
    Premixer premixer(*cache, plan, laneIndex, controls);
    for (std::uint64_t k = split; k < c.nextPremix; ++k) {
      const PremixResult input = premixer.premixAt(k - split);
      if (planeDigest(input.left.data(), input.left.size()) + planeDigest(input.right.data(), input.right.size()) !=
          c.inputDigests[k]) {
        return 0;
      }
    }
  }
  return q;
}

void LiveFeed::Impl::endStartTiming(std::int64_t now) {
  // Starts of an earlier replan not yet heard from took at least until now.
  if (startsAwaited > 0) startSeconds = static_cast<double>(now - startsSince) / 1e9;
  startsAwaited = 0;
  for (const auto& c : serving()) c->firstPutAwaited = false;
}

void LiveFeed::Impl::beginStartTiming(std::int64_t now) {
  for (const auto& c : conversations) {
    c->firstPutAwaited = c->firstPutAwaited && c->firstReadBeat == 0;
    if (c->firstPutAwaited) ++startsAwaited;
  }
  if (startsAwaited > 0) startsSince = now;
}

std::optional<double> LiveFeed::stretcherStartSeconds() const {
  const std::optional<double> starting = stretchersStartingFor();
  std::lock_guard guard(impl_->lock);
  if (!starting) return impl_->startSeconds;
  return std::max(impl_->startSeconds.value_or(0.0), *starting);
}

std::optional<double> LiveFeed::stretchersStartingFor() const {
  std::lock_guard guard(impl_->lock);
  if (impl_->startsAwaited == 0) return std::nullopt;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  return static_cast<double>(now - impl_->startsSince) / 1e9;
}

double LiveFeed::backupsNeededUntil() const {
  std::lock_guard guard(impl_->lock);
  return impl_->backupsNeededUntil;
}

double LiveFeed::backupsFullUntil() const {
  std::lock_guard guard(impl_->lock);
  double until = -std::numeric_limits<double>::infinity();
  for (const auto& [channel, levels] : impl_->backupLevels) until = std::max(until, levels.back());
  return until;
}

void LiveFeed::Impl::moveToBackups(const std::string& key, std::int32_t channel, std::vector<Command>& commands) {
  commands.push_back({Command::moveToBackup, key, channel, 0, 0, 0, nullptr, nullptr});
  const auto onBackup = [&](const std::string& on, std::int32_t number) {
    return on == key && number >= kBackupChannel && number % kBackupChannel == channel;
  };
  constexpr std::int32_t kOldest = synth::kBackupLevels * kBackupChannel;
  // A conversation moved past the oldest backup has lost what it put there; what it still puts goes
  // to the oldest.
  for (const auto& c : retired) {
    if (!onBackup(c->lane->audioKey, c->channel)) continue;
    if (c->channel - channel < kOldest) {
      c->channel += kBackupChannel;
    } else {
      c->put.clear();
      c->putRanges.clear();
    }
  }
  // The oldest backup's hold would reset what the move puts there.
  std::erase_if(backupHolds, [&](BackupHold& held) {
    if (!onBackup(held.key, held.channel)) return false;
    held.channel += kBackupChannel;
    return held.channel - channel > kOldest;
  });
  BackupLevels& levels = levelsOf(backupLevels, key, channel);
  std::move_backward(levels.begin(), std::prev(levels.end()), levels.end());
  levels.front() = -std::numeric_limits<double>::infinity();
}

void LiveFeed::Impl::retireGenerations(Conversation& c) {
  if (c.premixing || c.generations.size() <= 1) return;
  const std::uint64_t newest = c.generations.back().id;
  if (c.retiredAtPremix == c.nextPremix && c.retiredAtGeneration == newest) return;
  c.retiredAtPremix = c.nextPremix;
  c.retiredAtGeneration = newest;
  // Premixed requests of older generations are never premixed again: they keep copies of what
  // they were sent for and let go of their generation.
  const std::uint64_t premixed = std::min<std::uint64_t>(c.nextPremix, c.slots.size());
  for (std::uint64_t k = 0; k < premixed; ++k) {
    Conversation::Slot& slot = c.slots[k];
    if (slot.detached() || slot.generation == newest) continue;
    slot.requestCopy = std::make_shared<const schedule::StretchRequest>(*slot.request);
    if (slot.reading != slot.request) slot.readingCopy = std::make_shared<const schedule::StretchRequest>(*slot.reading);
    slot.request = slot.requestCopy.get();
    slot.reading = slot.readingCopy ? slot.readingCopy.get() : slot.request;
    slot.copyStart = c.inputStart[k];
    slot.copyEnd = c.inputEnd[k];
    slot.premixer = nullptr;
    slot.generation = 0;
  }
  std::set<std::uint64_t> used{newest};
  for (const Conversation::Slot& slot : c.slots) {
    if (!slot.detached()) used.insert(slot.generation);
  }
  for (auto it = c.generations.begin(); it != c.generations.end();) {
    if (used.count(it->id) != 0) {
      ++it;
      continue;
    }
    releaseLater.insert(releaseLater.end(), std::make_move_iterator(it->planObjects.begin()),
                        std::make_move_iterator(it->planObjects.end()));
    it = c.generations.erase(it);
  }
}

std::vector<std::shared_ptr<const void>> LiveFeed::Impl::takeReleased() {
  std::vector<std::shared_ptr<const void>> taken;
  taken.swap(releaseLater);
  return taken;
}

void LiveFeed::Impl::reportReleased(std::vector<std::shared_ptr<const void>> released) {
  const std::uint64_t count = released.size();
  released.clear();
  if (count != 0 && options.onPlanRelease) options.onPlanRelease(count);
}

ReplanResult LiveFeed::replan(std::shared_ptr<const model::Project> project,
                              std::shared_ptr<const schedule::ExportSchedule> schedule,
                              std::shared_ptr<const schedule::ControlSource> controls, CacheSink& sink, bool extending,
                              double refuseStartsWithin) {
  return impl_->replan(std::move(project), std::move(schedule), std::move(controls), sink, extending,
                       refuseStartsWithin);
}

}  // namespace tessaro::audio_engine::render
