// The session's message intake: post on the application's thread, the loop on "tso.session" and
// the dispatch of each message kind.
#include <algorithm>
#include <cmath>

#include "engine/core/system/exception_text.h"
#include "engine/engine/device/device_output.h"
#include "engine/host/adapter/not_implemented.h"
#include "engine/host/session/session.h"
#include "engine/protocol/bad_message.h"
#include "engine/protocol/messages/message_reader.h"
#include "engine/protocol/events/message_writer.h"
#include "engine/protocol/events/outgoing_events.h"

namespace tessaro::audio_engine::host {
namespace {

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

std::string notImplementedText(const std::string& kind) { return kind + " is not implemented by this engine yet"; }

// Beats beyond what 32 bits count are the ends of that range (the cast of a larger double is undefined).
std::int64_t wholeBeatBelow(double beat) {
  return static_cast<std::int64_t>(std::clamp(std::floor(beat), -2147483648.0, 2147483647.0));
}
// Rounds up, so 12.2 gives 13; used for the end of a range, which must still cover a beat that is
// only partly inside.
std::int64_t wholeBeatAbove(double beat) {
  return static_cast<std::int64_t>(std::clamp(std::ceil(beat), -2147483648.0, 2147483647.0));
}

}  // namespace

// Parses before taking the lock, so a large message does not hold up the session's threads. A text
// that cannot be parsed becomes an ErrorReply in the queue, and its answer therefore keeps the
// message order.
void Session::post(std::string text) {
  Item item;
  try {
    item = parseMessage(text);
  } catch (const BadMessage& error) {
    item = ErrorReply{"badMessage", error.what(), {}, {}};
  }
  {
    std::lock_guard lock(queueMutex_);
    // Once the session is stopping, messages are dropped without an answer.
    if (stopping_) return;
    if (auto* message = std::get_if<Message>(&item)) {
      if (auto* ack = std::get_if<RenderAck>(message)) {
        // The acknowledged number only grows: after 4, a late 3 changes nothing. An
        // acknowledgement for another id, or with no render at all, is dropped, because an empty
        // renderId_ equals no id.
        if (renderId_ == ack->id && ack->seq > acknowledgedSeq_) {
          acknowledgedSeq_ = ack->seq;
          renderCondition_.notify_all();
        }
        return;
      }
      // Handled here rather than queued, since the session thread may be busy with an earlier
      // message. A cancel with any other id falls through to the queue and reaches cancelJob.
      if (auto* cancel = std::get_if<Cancel>(message); cancel && renderId_ == cancel->id) {
        renderToken_.cancel();
        // Called with the queue mutex held, so the callback must not lock that mutex again.
        if (renderVideoCancel_) renderVideoCancel_();
        renderCondition_.notify_all();
        {
          // The empty locked section closes a gap: a waiter that tested its condition before the
          // cancel is really asleep once this lock is obtained, so the notify below reaches it.
          // The order is the queue mutex first, then the wake mutex; code holding the wake mutex
          // must not take the queue mutex.
          std::lock_guard wakeLock(wakeMutex_);
        }
        wakeCondition_.notify_all();
        return;
      }
      if (auto* render = std::get_if<Render>(message)) {
        if (renderId_) {
          // The refusal takes the render's place in the queue, so it is answered in order and the
          // render that holds the slot is untouched.
          item = ErrorReply{"busy", "render " + inQuotes(*renderId_) + " is running", "render", render->id};
        } else {
          // The slot is taken at posting, not when the render starts, so an acknowledgement or
          // cancel posted right afterwards already finds its id. Whoever refuses the render later
          // must release it again.
          renderId_ = render->id;
          // A fresh token, because the previous render's may have been cancelled and would end
          // this one at once.
          renderToken_ = core::CancellationToken();
          // Below the first possible number, so an acknowledgement of block 0 already counts as
          // progress.
          acknowledgedSeq_ = -1;
        }
      }
    }
    queue_.push_back(std::move(item));
  }
  queueCondition_.notify_all();
}

void Session::messageLoop() {
  while (true) {
    Item item;
    {
      std::unique_lock lock(queueMutex_);
      queueCondition_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping is tested before the queue, so items still waiting at a stop are discarded.
      if (stopping_) return;
      // The item is moved out and the lock released before it is handled, so post and emit are not
      // blocked during a long message.
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    // Nothing that one item does may end the session thread.
    try {
      handleItem(item);
    } catch (...) {
    }
  }
}

// Sends what other threads have queued and runs the messages. An exception from a message is
// answered with its kind; one from the other items ends in the catch of messageLoop.
void Session::handleItem(Item& item) {
  if (auto* reply = std::get_if<ErrorReply>(&item)) {
    sendError(reply->code, reply->message, reply->request, reply->id);
  } else if (auto* event = std::get_if<nlohmann::json>(&item)) {
    // Slow stops reach the application only as diagnostic reports.
    if (event->value("type", "") == "engine.slowStop") {
      report("warning", "slowStop", event->value("message", ""), {{"stopWaitedFor", event->value("phase", "")}});
      return;
    }
    sendEvent(*event, {});
  } else if (auto* failure = std::get_if<DeviceFailure>(&item)) {
    report("error", "deviceError", failure->text, nlohmann::json::object());
  } else if (auto* message = std::get_if<Message>(&item)) {
    // Copied before the call, because the handlers take the message by mutable reference and the
    // error replies below still need its kind.
    const std::string kind(kindName(*message));
    try {
      handleMessage(*message);
    } catch (const NotImplemented&) {
      sendError("unsupported", notImplementedText(kind), kind);
    } catch (...) {
      sendError("internal", core::exceptionText(std::current_exception()), kind);
    }
  }
}

void Session::handleMessage(Message& message) {
  const std::string kind(kindName(message));
  if (auto* greeting = std::get_if<Hello>(&message)) {
    hello(*greeting);
    return;
  }
  if (!helloReceived_) {
    // post has already given this render the slot. Without the release, later renders would be
    // answered "busy" for one that never ran.
    if (auto* render = std::get_if<Render>(&message)) releaseRender(render->id);
    sendError("handshake", "the first message must be hello", kind);
    return;
  }
  // Switches reporting without an answer, and before the breadcrumb, so the switch itself is not
  // recorded.
  if (auto* reports = std::get_if<Reports>(&message)) {
    reportsEnabled_.exchange(reports->enabled);
    return;
  }
  // Recorded before the dispatch, so the message is already noted if handling it throws.
  recordBreadcrumb(message);
  dispatch(message, kind);
}

// Lanes are bits of the 64-bit mute mask, hence 0 to 63. The error is sent here, so a caller only
// has to return on false.
bool Session::checkLane(std::int64_t lane, const std::string& kind) {
  if (lane >= 0 && lane <= 63) return true;
  sendError("badMessage", "lane " + std::to_string(lane) + " is not a synth channel", kind);
  return false;
}

// Runs on the session thread, one message at a time, so fields used only there, such as muteMask_
// and soloChannel_, are changed without a lock. The cases are the variant's indices, and a kind
// without a case ends in the default as unsupported.
void Session::dispatch(Message& message, const std::string& kind) {
  switch (message.index()) {
    case kindIndex<LoadProject>:
      loadProject(std::get<LoadProject>(message));
      return;
    case kindIndex<ApplyRecords>:
      applyRecords(std::get<ApplyRecords>(message));
      return;
    case kindIndex<Render>:
      render(std::get<Render>(message));
      return;
    // Only cancels that did not match the render slot when they were posted arrive here.
    case kindIndex<Cancel>:
      cancelJob(std::get<Cancel>(message).id);
      return;
    case kindIndex<Play>: {
      const auto& play = std::get<Play>(message);
      if (auto running = runningRenderId()) {
        sendError("busy", "render " + inQuotes(*running) + " is running", "play");
        return;
      }
      if (previewVoice_) {
        std::lock_guard lock(previewMutex_);
        pausePreview("mix");
      }
      if (!projectLoaded_) {
        sendError("noProject", "no project is loaded: load one first", "play");
        return;
      }
      // Kept beyond this play: a later seek while stopped plans its stems with it, unless
      // stemsConfig has set hqPlayback_.
      hqStems_ = play.hqStems.value_or(true);
      // Without a beat the play starts at the cue, which a seek while stopped moves.
      startPlay(play.beat.value_or(cueBeat_.load()), play.options);
      return;
    }
    case kindIndex<Pause>:
      if (livePlay_.load()) stopPlay();
      return;
    case kindIndex<Stop>:
      // Differs from pause in that the cue returns to beat 0 afterwards. It is reset after
      // stopPlay, so the zero is what remains.
      if (livePlay_.load()) {
        stopPlay();
        cueBeat_.store(0.0);
      }
      return;
    case kindIndex<Seek>: {
      const auto& seek = std::get<Seek>(message);
      if (livePlay_.load()) {
        engine_->seek(seek.beat, seek.align.value_or(true), seek.alignment.value_or(1.0));
      } else {
        // With nothing playing, a seek only moves the cue and plans stems around it: for beat 12.7
        // the next play starts at 12.7, while the stems are planned from beat 12.
        cueBeat_.exchange(seek.beat);
        engine_->planStemsAround(wholeBeatBelow(seek.beat), hqPlayback_.value_or(hqStems_));
      }
      return;
    }
    case kindIndex<SetLoop>: {
      const auto& loop = std::get<SetLoop>(message).loop;
      if (loop) {
        engine_->setLoop(wholeBeatBelow(loop->startBeat), wholeBeatBelow(loop->endBeat));
      } else {
        engine_->clearLoop();
      }
      return;
    }
    case kindIndex<Override>: {
      const auto& request = std::get<Override>(message);
      if (!checkLane(request.lane, kind)) return;
      if (!engine_->override(static_cast<std::int32_t>(request.lane), request.control, request.value)) {
        sendError("badMessage", "unknown control " + inQuotes(request.control), kind);
      }
      return;
    }
    case kindIndex<ReleaseOverride>: {
      const auto& request = std::get<ReleaseOverride>(message);
      if (!checkLane(request.lane, kind)) return;
      // The missing value is what makes this call a release; setting an override passes a number
      // instead.
      if (!engine_->override(static_cast<std::int32_t>(request.lane), request.control, std::nullopt)) {
        sendError("badMessage", "unknown control " + inQuotes(request.control), kind);
      }
      return;
    }
    case kindIndex<Mute>: {
      const auto& mute = std::get<Mute>(message);
      if (!checkLane(mute.lane, kind)) return;
      // The 1 must be 64 bits wide, since shifting a plain int by lane 40 would be undefined. Lane
      // 3 gives 8: muting it turns mask 1 into 9, and unmuting it gives 1 again.
      const auto bit = std::uint64_t{1} << mute.lane;
      muteMask_ = mute.muted ? (muteMask_ | bit) : (muteMask_ & ~bit);
      applyMutes();
      return;
    }
    case kindIndex<Solo>: {
      const auto& solo = std::get<Solo>(message);
      if (!checkLane(solo.lane, kind)) return;
      // Only one lane is soloed at a time, so a new solo replaces the last. Ending the solo of
      // lane 2 while lane 5 is soloed changes nothing.
      if (solo.soloed) {
        soloChannel_ = static_cast<std::int32_t>(solo.lane);
      } else if (soloChannel_ == solo.lane) {
        soloChannel_ = -1;
      }
      applyMutes();
      return;
    }
    case kindIndex<SkipAutomation>: {
      const auto lane = std::get<SkipAutomation>(message).lane;
      // -1 is accepted beside the real lanes and handed to the engine as it is.
      if (lane != -1 && !checkLane(lane, kind)) return;
      engine_->skipAutomation(static_cast<std::int32_t>(lane));
      return;
    }
    case kindIndex<StemSolos>:
      engine_->setStemSolos(std::get<StemSolos>(message).solos);
      return;
    case kindIndex<OutputVolume>:
      if (deviceOutput_) deviceOutput_->setVolume(static_cast<float>(std::get<OutputVolume>(message).value));
      return;
    case kindIndex<Metronome>: {
      const auto& metronome = std::get<Metronome>(message);
      // Clamped before the value is narrowed to 32 bits: a missing count is 4, -3 becomes 0 and
      // 5000 becomes 1024.
      const auto beatsPerBar = std::clamp<std::int64_t>(metronome.beatsPerBar.value_or(4), 0, 1024);
      engine_->setMetronome(metronome.enabled, metronome.volume, static_cast<std::int32_t>(beatsPerBar));
      return;
    }
    case kindIndex<SubscribeTelemetry>: {
      const auto& request = std::get<SubscribeTelemetry>(message);
      if (deviceOutput_) deviceOutput_->setTap(request.tap.value_or(false));
      // A new constant object replaces the old one as a whole, so a thread that still holds the
      // earlier subscription never sees a half-changed one.
      auto subscription = std::make_shared<const Subscription>(
          Subscription{request.id, request.tap.value_or(false), request.controls,
                       request.sourcePositions.value_or(false)});
      std::lock_guard lock(queueMutex_);
      subscription_ = std::move(subscription);
      return;
    }
    case kindIndex<AutomaticVolume>: {
      const bool enabled = std::get<AutomaticVolume>(message).enabled;
      // Also noted in the remembered play options, so they agree with what the engine is told.
      lastPlayOptions_.automaticVolume = enabled;
      engine_->setAutomaticVolume(enabled);
      return;
    }
    case kindIndex<PreviewMode>: {
      const auto& mode = std::get<PreviewMode>(message);
      engine_->setPreviewMode(mode.enabled, mode.align.value_or(true), mode.alignment.value_or(1.0));
      return;
    }
    case kindIndex<PreviewLoad>:
      if (checkPreview(kind)) loadPreview(std::get<PreviewLoad>(message));
      return;
    case kindIndex<PreviewPlay>:
      if (checkPreview(kind)) playPreview(std::get<PreviewPlay>(message).at);
      return;
    case kindIndex<PreviewPause>:
      if (checkPreview(kind)) {
        // pausePreview expects the preview mutex to be held; the other preview handlers are called
        // without it.
        std::lock_guard lock(previewMutex_);
        pausePreview("request");
      }
      return;
    case kindIndex<PreviewSkip>:
      if (checkPreview(kind)) skipPreview(std::get<PreviewSkip>(message).progress);
      return;
    case kindIndex<PreviewUnload>:
      if (checkPreview(kind)) unloadPreview();
      return;
    case kindIndex<PluginRequest>:
      plugin(std::get<PluginRequest>(message));
      return;
    case kindIndex<Waveform>:
      waveform(std::get<Waveform>(message));
      return;
    case kindIndex<Decode>:
      decode(std::get<Decode>(message));
      return;
    case kindIndex<Memory>:
      memory(std::get<Memory>(message));
      return;
    case kindIndex<Profile>:
      profile(std::get<Profile>(message));
      return;
    case kindIndex<SourceIndex>:
      setSourceIndex(std::get<SourceIndex>(message));
      return;
    case kindIndex<StreamingSession>:
      streamingSession(std::get<StreamingSession>(message));
      return;
    case kindIndex<ListDevices>:
      listDevices();
      return;
    case kindIndex<SetOutputDevice>: {
      const auto& request = std::get<SetOutputDevice>(message);
      {
        // Locked because engineInfo reads both from other threads.
        std::lock_guard lock(settingsMutex_);
        configuredDeviceName_ = request.deviceName;
        configuredDeviceType_ = request.deviceType;
      }
      // The null device is refused like a missing one, since there is nothing to switch between.
      if (!deviceOutput_ || !deviceOutput_->hasLibraryDevice()) {
        sendError("unsupported", "there is no audio device to choose", kind);
        return;
      }
      setOutputDevice(request.deviceName, request.deviceType);
      return;
    }
    case kindIndex<StemsConfig>: {
      const auto& config = std::get<StemsConfig>(message);
      // The text is kept only when an export helper is configured.
      if (!options_.exportHelper.empty()) stemsConfigText_ = messageToJson(message).dump();
      hqPlayback_ = config.hqPlayback;
      const auto device = config.device.value_or("auto");
      {
        std::lock_guard lock(settingsMutex_);
        stemsDevice_ = device;
      }
      // A negative size becomes 0 before the cast, which would otherwise turn -1 into an enormous
      // cache. Without a size, 10000 MB applies.
      engine_->configureStems(device, static_cast<std::uint64_t>(std::max<std::int64_t>(
                                          0, config.cacheSizeMB.value_or(10000))));
      return;
    }
    case kindIndex<StemsSeparate>: {
      const auto& request = std::get<StemsSeparate>(message);
      engine_->separateStems(request.audioKey, request.stemType.value_or("stems"));
      return;
    }
    case kindIndex<StemsCancel>: {
      const auto& request = std::get<StemsCancel>(message);
      // A prepare id takes precedence, and an audio key in the same request is then ignored.
      if (request.prepareId) {
        engine_->cancelStemsPrepare(*request.prepareId);
      } else {
        engine_->cancelStems(request.audioKey.value_or(""));
      }
      return;
    }
    case kindIndex<StemsClear>:
      engine_->clearStems(std::get<StemsClear>(message).audioKey);
      return;
    case kindIndex<StemsPrepare>: {
      const auto& request = std::get<StemsPrepare>(message);
      std::optional<std::int64_t> toBeat;
      // The range is widened to whole beats: 3.2 to 7.5 becomes 3 to 8. A missing start is beat 0,
      // and a missing end stays unset for the engine to interpret.
      if (request.toBeat) toBeat = wholeBeatAbove(*request.toBeat);
      engine_->prepareStems(request.id, request.fromBeat ? wholeBeatBelow(*request.fromBeat) : 0, toBeat,
                            hqPlayback_.value_or(true), request.allStems);
      return;
    }
    default:
      // Every other kind is handled by work this engine does not have yet.
      throw NotImplemented(kind);
  }
}

}  // namespace tessaro::audio_engine::host
