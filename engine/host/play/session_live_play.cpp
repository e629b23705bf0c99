// The live play: its start on the session thread, the silence of muted and soloed channels, and
// "tso.device.out", which follows the engine's play until it ends and reports it to the application.
// Without a device output the thread pulls the rendered blocks itself at the pace of real time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <exception>
#include <limits>
#include <memory>

#include "engine/core/system/exception_text.h"
#include "engine/core/threads/thread_names.h"
#include "engine/engine/device/device_output.h"
#include "engine/host/session/session.h"
#include "engine/host/telemetry/graph_latency.h"
#include "engine/host/telemetry/telemetry_builder.h"
#include "engine/protocol/events/event_text.h"
#include "engine/protocol/events/outgoing_events.h"

namespace tessaro::audio_engine::host {
namespace {

using Clock = std::chrono::steady_clock;

nlohmann::json stateChanged(const char* state) { return {{"type", "stateChanged"}, {"state", state}}; }

// Mixer, master and device latency as last reported; the first heard block always reports.
class LatencyReporter {
 public:
  // The stored values change only when an event goes out, so slow drift adds up instead of being
  // lost: two steps of 0.00006 stay silent once and report on the second, at 0.00012.
  std::optional<nlohmann::json> update(double mixer, double master, double device) {
    // A negative master latency counts as zero. This also keeps it at least 1 away from the
    // initial -1, so the first call cannot be taken for unchanged.
    master = std::max(master, 0.0);
    if (std::fabs(mixer - mixer_) < 0.0001 && std::fabs(master - master_) < 0.0001 &&
        std::fabs(device - device_) < 0.0001) {
      return std::nullopt;
    }
    mixer_ = mixer;
    master_ = master;
    device_ = device;
    return nlohmann::json{{"type", "latencyChanged"}, {"mixer", mixer}, {"master", master}, {"device", device}};
  }

 private:
  double mixer_ = -1.0;
  double master_ = -1.0;
  double device_ = -1.0;
};

// Underruns at most once a second; those in between are added into the next event.
class UnderrunReporter {
 public:
  explicit UnderrunReporter(Clock::time_point start) : last_(start) {}
  // `count` is a running total, not an increase. With 3 at 0.4 s nothing is sent, with 5 at 1.1 s
  // the event says 5, and with 7 at 2.2 s it says 2. The first second after the start is silent
  // too.
  std::optional<nlohmann::json> update(std::uint64_t count) {
    const auto now = Clock::now();
    if (count <= reported_ || now - last_ < std::chrono::seconds(1)) return std::nullopt;
    nlohmann::json event{{"type", "underrun"}, {"count", count - reported_}};
    reported_ = count;
    last_ = now;
    return event;
  }

 private:
  std::uint64_t reported_ = 0;
  Clock::time_point last_;
};

// playHeard or seekHeard, once per anchor, for the block of the report's anchor.
class HeardReporter {
 public:
  explicit HeardReporter(const char* type) : type_(type) {}
  std::optional<nlohmann::json> update(const EngineStatistics::TimingReport& report, const engine::BlockMetadata& block,
                                       double graph, double device, double sampleRate) {
    // Anchor 0 means there is nothing to report. The anchors must also match, because the report
    // may already describe a newer start or seek while an older block is still being heard.
    if (report.anchorId == 0 || report.anchorId == reported_ || report.anchorId != block.anchorId) return std::nullopt;
    reported_ = report.anchorId;
    nlohmann::json event{{"type", type_},
                         {"anchorId", report.anchorId},
                         {"beat", block.beat},
                         {"latencyMs", (graph + report.takeDelay + device) * 1000.0},
                         {"graphMs", graph * 1000.0},
                         {"deviceMs", device * 1000.0}};
    // Values the report does not know are not finite and are left out, so the application must
    // expect these keys to be missing.
    if (std::isfinite(report.landed)) event["landedMs"] = report.landed * 1000.0;
    if (std::isfinite(report.build)) event["buildMs"] = report.build * 1000.0;
    if (std::isfinite(report.ahead)) event["aheadMs"] = report.ahead * 1000.0;
    if (!std::isnan(report.targetBeat)) event["targetBeat"] = report.targetBeat;
    if (report.waitedFor) {
      event["waitedFor"] = *report.waitedFor;
      if (std::isfinite(report.waited)) event["waitedMs"] = report.waited * 1000.0;
    }
    if (report.ringBlocks != -1) {
      event["ringBlocks"] = report.ringBlocks;
      event["ringMs"] = static_cast<double>(report.ringBlocks) * engine::kBlockFrames / sampleRate * 1000.0;
    }
    return event;
  }

 private:
  // Only the pointer is kept, so the text must outlive the reporter; both uses pass string
  // literals.
  const char* type_;
  std::uint64_t reported_ = 0;
};

}  // namespace

void Session::applyMutes() {
  for (std::int32_t channel = 0; channel < 64; ++channel) {
    const auto bit = std::uint64_t{1} << channel;
    // A solo silences only the other channels below 17. With channel 3 soloed, channel 5 goes
    // silent while channel 20 still follows the mute mask alone. A negative solo channel means no
    // solo.
    const bool soloed = soloChannel_ >= 0 && channel != soloChannel_ && channel < 17;
    const bool silenced = (muteMask_ & bit) != 0 || soloed;
    // `sentMask_` holds what the engine was last told, so only channels that differ cause a call.
    // The bit flips after the call, so a call that throws is tried again next time.
    if (silenced == ((sentMask_ & bit) != 0)) continue;
    engine_->setChannelMuted(channel, silenced);
    sentMask_ ^= bit;
  }
}

void Session::startPlay(double fromBeat, const std::optional<PlayOptions>& options) {
  stopPlay();
  if (options) lastPlayOptions_ = *options;
  // Clamped while still a double, since converting an out-of-range double to an integer is
  // undefined. 17.9 becomes 17, -3.2 becomes 0 and 5e9 becomes 2147483647.
  const auto beat = static_cast<std::int32_t>(std::clamp(std::floor(fromBeat), 0.0, 2147483647.0));
  cueBeat_.store(beat);
  stopWork_.store(false);
  // Set before the device is woken, so that the idle thread already counts the session as busy and
  // does not close the device again while the play is starting.
  livePlay_.store(true);
  // Must be read before the engine is asked to play. The loop waits for the counter to move away
  // from this value; read afterwards, the change could be missed and the loop would never follow
  // the play.
  const auto counterAtStart = playCounter_.load();
  wakeDevice();
  try {
    engine_->play({beat, lastPlayOptions_.automaticVolume.value_or(false), lastPlayOptions_.fastEq.value_or(true),
                   lastPlayOptions_.elastique.value_or(false), hqStems_});
  } catch (...) {
    // No thread has been started to clear the flag, so it is cleared here; left set, it would keep
    // the device from ever going idle.
    livePlay_.store(false);
    throw;
  }
  // Assigning to a thread that is still joinable ends the process, so the previous play's thread
  // must have been joined by now. The counter and revision are copied here and not read later on
  // the new thread.
  workThread_ = std::thread([this, counterAtStart, revision = currentRevision_] {
    core::setThreadName("tso.device.out");
    deviceLoop(counterAtStart, revision);
  });
}

void Session::reportPlayFailure(const std::vector<std::string>& failures) {
  // The report carries the last text, which ends the play; the earlier ones ride along before it.
  if (reportsEnabled_.load()) {
    // Written as `i + 1 < size` because `size() - 1` would wrap around on an empty list. For
    // failures A, B and C, A and B become breadcrumbs, C is the report, and the application
    // receives "A; B; C".
    for (std::size_t i = 0; i + 1 < failures.size(); ++i) {
      reporter_.breadcrumb("play", failures[i], nlohmann::json::object());
    }
  }
  report("error", "failPlay", failures.empty() ? "the play failed" : failures.back(), {{"request", "play"}});
  std::string message;
  for (std::size_t i = 0; i < failures.size(); ++i) message += (i == 0 ? "" : "; ") + failures[i];
  // Straight to the application: the observer would file the joined texts as a second report.
  send_(eventText(errorMessage({"internal", message, "play", {}})), {});
}

// Follows one play from "holding" to "stopped". Each pass first handles failure, end and holding,
// then either reads what the device is playing or pulls blocks itself. However the loop is left,
// the last two lines clear `livePlay_` and send "stopped".
void Session::deviceLoop(std::uint64_t counterAtStart, std::int64_t revisionAtStart) {
  const auto send = [this](const nlohmann::json& event) {
    try {
      sendEvent(event, {});
    } catch (...) {
      // An event that cannot be written is dropped; the play goes on.
    }
  };
  const bool hasEffects = options_.effects.has_value();
  const auto start = Clock::now();
  LatencyReporter latency;
  HeardReporter playHeard("playHeard");
  HeardReporter seekHeard("seekHeard");
  const auto reportHeard = [&](const engine::BlockMetadata& block, double sampleRate, double device) {
    const EngineStatistics statistics = engine_->statistics();
    const double graph = graphLatency(block, sampleRate, hasEffects);
    if (auto event = playHeard.update(statistics.playReport, block, graph, device, sampleRate)) send(*event);
    if (auto event = seekHeard.update(statistics.seekReport, block, graph, device, sampleRate)) send(*event);
  };
  UnderrunReporter underrunReporter(start);
  bool heard = false;
  bool announced = false;
  bool holdingShown = false;
  TelemetryBuilder::LoopState loop;
  // NaN stands for "no block heard yet"; the first heard block replaces it.
  loop.prevBeat = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t frames = 0;
  Clock::time_point heardTime;
  // Set a second back so that the first idle telemetry frame passes the 50 ms test at once.
  auto lastIdleFrame = start - std::chrono::seconds(1);
  bool awaitedSet = false;
  std::optional<std::uint64_t> lastSequence;
  std::deque<engine::AudioBlock> tapped;
  TelemetryBuilder telemetry(
      *engine_, options_.telemetrySink, [this] { return subscription(); },
      [this](std::uint64_t storeRevision) { return revisionOfStore(storeRevision); }, hasEffects, hasDeviceOutput(),
      revisionAtStart);
  // One block buffer for the whole play; allocated before the first pass.
  auto block = std::make_unique<engine::AudioBlock>();

  send(stateChanged("holding"));
  try {
    bool ended = stopWork_.load();
    while (!ended) {
      waitForWake([this] { return stopWork_.load(); });
      // A requested stop leaves without "ended", which is kept for plays that reach their end;
      // only "stopped" follows.
      if (stopWork_.load()) break;
      // Until the counter moves, the engine's state may still be that of the previous play, and an
      // old end or failure would be taken for this one.
      if (playCounter_.load() == counterAtStart) continue;
      const auto state = engine_->playState();
      if (state == 4) {
        reportPlayFailure(engine_->playFailures());
        if (deviceOutput_ && deviceOutput_->awaited() % 2 == 0) deviceOutput_->clearAwaited();
        engine_->stop();
        break;
      }
      // The play is over and no segment is left to deliver an end block, so the time of the last
      // heard block is reported.
      if (state == 3 && !engine_->activeSegment().active) {
        send({{"type", "ended"}, {"mixTime", loop.prevTime}});
        stopWork_.store(true);
        break;
      }
      if ((state == 1 || !heard) && Clock::now() - lastIdleFrame > std::chrono::milliseconds(50)) {
        telemetry.update(std::nullopt, loop, cueBeat_.load());
        lastIdleFrame = Clock::now();
      }
      // Only after "playing" has been announced; before that, the "holding" sent at the start
      // still stands. The two flags differ here, so flipping the shown one brings it level with
      // the engine.
      if (announced && engine_->holding() != holdingShown) {
        holdingShown = !holdingShown;
        send(stateChanged(holdingShown ? "holding" : "playing"));
      }
      const ActiveSegment segment = engine_->activeSegment();
      if (!segment.active) continue;
      loop.sampleRate = segment.sampleRate;
      if (deviceOutput_) {
        // The device takes the blocks: each one the device has started to play is heard. The play's
        // first segment is awaited once; a seek's blocks carry newer anchors and pass under it.
        if (!awaitedSet) {
          deviceOutput_->awaitPlay(segment.anchorId);
          awaitedSet = true;
        }
        const engine::DeviceStatus status = deviceOutput_->status();
        // The device may still be on a preview or on another anchor's blocks, for instance just
        // after a seek. Its numbers then say nothing about the active segment.
        if (status.preview != 0 || status.anchorId != segment.anchorId) continue;
        if (auto event = underrunReporter.update(status.missedBuffers)) send(*event);
        loop.underruns = status.missedBuffers;
        if (status.ended != 0) {
          // The end of the last block, less the graph's latency: a block of 0.01 s at mix time 100
          // with 0.03 s of latency gives 99.98.
          send({{"type", "ended"},
                {"mixTime", engine::kBlockFrames / loop.sampleRate + status.meta.mixTime -
                                graphLatency(status.meta, loop.sampleRate, hasEffects)}});
          stopWork_.store(true);
          break;
        }
        // The loop passes more often than blocks change, so a sequence already handled is skipped.
        // The optional lets a first block with any sequence number through, even 0.
        if (status.playing == 0 || (lastSequence && status.meta.sequence == *lastSequence)) continue;
        lastSequence = status.meta.sequence;
        if (!heard) {
          heard = true;
          heardTime = Clock::now();
        }
        if (!announced) {
          send(stateChanged("playing"));
          announced = true;
        }
        cueBeat_.store(status.meta.beat);
        loop.deviceLatency = deviceLatency();
        if (auto event = latency.update(status.meta.mixerLatency, status.meta.masterLatency, loop.deviceLatency)) {
          send(*event);
        }
        reportHeard(status.meta, loop.sampleRate, loop.deviceLatency);
        deviceOutput_->drainTap(tapped);
        // The device's latency in frames, 0.25 s at 48000 being 12000. Samples and peaks are
        // looked up that far back, to match what is heard now and not what was just handed over.
        const auto delay = static_cast<std::int64_t>(loop.deviceLatency * loop.sampleRate);
        const auto audible = engine::DeviceOutput::audibleBlock(tapped, status, delay);
        const engine::PeakPair peaks = engine::DeviceOutput::peakAt(status, delay);
        TelemetryBuilder::Heard heardBlock;
        heardBlock.block = &status.meta;
        heardBlock.offset = status.position / loop.sampleRate;
        heardBlock.peaks[0] = peaks.left;
        heardBlock.peaks[1] = peaks.right;
        if (audible) {
          heardBlock.samples = audible->block->samples;
          heardBlock.samplePosition = static_cast<double>(audible->frames);
        }
        telemetry.update(heardBlock, loop, cueBeat_.load());
        // Stored after the telemetry update, which therefore still sees the previous block's beat.
        loop.prevBeat = status.meta.beat;
        loop.prevTime = status.meta.mixTime;
        continue;
      }
      // Free-running: one block per block time of real time, each heard at once.
      while (true) {
        // The schedule runs from the first heard block: after 48000 frames at 48000 Hz the next
        // one is due one second later. Since it does not restart with each block, a late wake is
        // made up by pulling several blocks in a row.
        if (heard && Clock::now() < heardTime + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(frames / loop.sampleRate))) {
          break;
        }
        if (engine_->pullBlocks(std::span<engine::AudioBlock>(block.get(), 1)) == 0) {
          // As on a device: not while the play waits (a hold, a seek on its way), nor after a hold before
          // its first block.
          if (heard && state == 2 && !engine_->emptyPullExcused()) ++loop.underruns;
          if (auto event = underrunReporter.update(loop.underruns)) send(*event);
          break;
        }
        const engine::BlockMetadata& meta = block->meta;
        if (meta.endFlag != 0) {
          send({{"type", "ended"},
                {"mixTime", engine::kBlockFrames / loop.sampleRate + meta.mixTime -
                                graphLatency(meta, loop.sampleRate, hasEffects)}});
          stopWork_.store(true);
          // The break leaves only the inner loop; this flag ends the outer one.
          ended = true;
          break;
        }
        if (!heard) {
          heard = true;
          heardTime = Clock::now();
        }
        if (!announced) {
          send(stateChanged("playing"));
          announced = true;
        }
        cueBeat_.store(meta.beat);
        if (auto event = latency.update(meta.mixerLatency, meta.masterLatency, 0.0)) send(*event);
        reportHeard(meta, loop.sampleRate, 0.0);
        TelemetryBuilder::Heard heardBlock;
        heardBlock.block = &meta;
        // Samples are interleaved, left at even and right at odd indexes: frame 3 is samples 6 and
        // 7.
        for (std::int32_t i = 0; i < engine::kBlockFrames; ++i) {
          heardBlock.peaks[0] = std::max(heardBlock.peaks[0], std::fabs(block->samples[2 * i]));
          heardBlock.peaks[1] = std::max(heardBlock.peaks[1], std::fabs(block->samples[2 * i + 1]));
        }
        // Points into the one buffer that the next pull overwrites, so it holds only until then.
        heardBlock.samples = block->samples;
        heardBlock.samplePosition = static_cast<double>(frames);
        telemetry.update(heardBlock, loop, cueBeat_.load());
        loop.prevBeat = meta.beat;
        loop.prevTime = meta.mixTime;
        frames += engine::kBlockFrames;
      }
    }
  } catch (...) {
    // Nothing may end the process from this thread: the play fails as the engine's own failure would.
    send(errorMessage({"internal", core::exceptionText(std::current_exception()), "play", {}}));
    // A second exception, thrown from inside this handler, would leave the thread and end the
    // process before the flag below is cleared.
    try {
      engine_->stop();
    } catch (...) {
    }
  }
  // Cleared before the event, so that an application answering "stopped" with a new request finds
  // no live play.
  livePlay_.store(false);
  send(stateChanged("stopped"));
}

}  // namespace tessaro::audio_engine::host
