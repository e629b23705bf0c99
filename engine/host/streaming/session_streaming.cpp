// The session's streaming: the streaming sources over the application's stream bridge or the
// stream library, the providers the decoder opens streamed tracks through, the streamingSession
// message and the relays of sign-in and download changes.
#include "engine/core/system/files.h"
#include "engine/host/session/session.h"
#include "engine/protocol/events/outgoing_events.h"
#include "engine/streaming/tables/app_client_table.h"
#include "engine/streaming/previews/preview_sources.h"
#include "engine/streaming/registry/stream_providers.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/streaming/tables/stream_table_choice.h"
#include "engine/streaming/tracks/streaming_sources.h"
#include "engine/streaming/tracks/streaming_states.h"

namespace tessaro::audio_engine::host {
namespace {

// Handed to the sources as their waitLimit, in seconds.
constexpr double kStreamWaitSeconds = 20.0;
constexpr const char* kProvider = "beatport";

}  // namespace

// The bridge takes precedence when a library path is set as well. With neither, streamingSources_
// stays null, which the other methods here read as streaming being off.
void Session::startStreaming() {
  if (!options_.streamBridge && options_.streamingLibrary.empty()) return;
  streaming::StreamTableChoice choice;
  std::string failure;
  if (options_.streamBridge) {
    choice = streaming::appClientChoice();
  } else {
    choice = streaming::loadBeatportStreamLibrary(core::pathToUtf8(options_.streamingLibrary), failure);
  }
  // A failed load is reported but does not stop the session: the return comes before
  // streamingSources_ is made, so a later streamingSession message is answered with "unsupported".
  // Only the library branch fills in the failure text.
  if (!choice.usable) {
    report("error", "streaming", "the streaming library did not load: " + failure, nlohmann::json::object());
    return;
  }
  streaming::StreamingSourcesOptions sourcesOptions;
  // Both run on the sources' threads, which may hold the audio cache's lock: they only queue.
  sourcesOptions.status = [this](const streaming::SessionStatus& status) { relayStreamingState(status); };
  // Like the other two callbacks, this captures a bare this, so the sources must be shut down
  // before the session is destroyed.
  sourcesOptions.track = [this](const streaming::TrackUpdate& update) { relayStreamingTrack(update); };
  // On the sources' thread, which stops before the engine goes (shutDownStreaming).
  sourcesOptions.playingPositions = [this] { return playingStreamClips(); };
  sourcesOptions.waitLimit = kStreamWaitSeconds;
  streamingSources_ = std::make_shared<streaming::StreamingSources>(std::move(choice), std::move(sourcesOptions));
  // Previews exist only with the bridge, where a table sends each address form to its own sources.
  // Both entries end in a slash, so neither is a prefix of the other. In library mode the
  // streaming sources are installed directly.
  if (options_.streamBridge) {
    previewSources_ = std::make_shared<streaming::PreviewSources>(options_.streamBridge);
    std::vector<streaming::StreamProviders::Entry> providers = {{"tso-stream://beatport/", streamingSources_},
                                                                 {"tso-stream://beatport-preview/", previewSources_}};
    streaming::installProviders(std::make_shared<streaming::StreamProviders>(std::move(providers)));
  } else {
    streaming::installProviders(streamingSources_);
  }
}

// Must run while the engine still exists, since the sources' thread calls playingStreamClips,
// which reads engine_. It leaves streamingSources_ set, so that pointer tells whether streaming
// was started, not whether it is still running.
void Session::shutDownStreaming() {
  if (!streamingSources_) return;
  // Nothing opens this session's sources once they are off the registry.
  streaming::installProviders(nullptr);
  streamingSources_->shutDown();
  previewSources_.reset();
}

void Session::streamingSession(const StreamingSession& request) {
  if (!streamingSources_) {
    sendError("unsupported", "this engine has no streaming library", "streamingSession");
    return;
  }
  // Any environment other than the exact text "staging" counts as not staging, and an absent
  // redirect address is passed on as an empty string.
  streamingSources_->configure({request.environment == "staging", request.folder, request.redirectUri.value_or(""),
                                request.signedIn, request.generation});
}

std::vector<std::pair<std::string, double>> Session::playingStreamClips() const {
  std::vector<std::pair<std::string, double>> clips;
  for (engine::SourcePosition& position : engine_->sourcePositions()) {
    // The address is tested before it is moved out of the position. Pairs are not merged by
    // address, so a track listed at two positions keeps both.
    if (streaming::isStreamUrl(position.source)) clips.emplace_back(std::move(position.source), position.position);
  }
  return clips;
}

// Optional fields are filled only when the status has something to say: a maximumDecks of 0 is
// left out of the event, 4 is sent.
void Session::relayStreamingState(const streaming::SessionStatus& status) {
  StreamingStateEvent event{kProvider, streaming::sessionStateName(status.state), {}, {}, {}};
  if (!status.message.empty()) event.message = status.message;
  if (status.maximumDecks > 0) event.maximumDecks = status.maximumDecks;
  if (!status.sdkVersion.empty()) event.sdkVersion = status.sdkVersion;
  emit(streamingStateMessage(event));
}

// The downloaded and total counts are passed on even when zero; only an empty message is left out.
void Session::relayStreamingTrack(const streaming::TrackUpdate& update) {
  StreamingTrackEvent event{kProvider, update.path, update.trackId, streaming::trackStateName(update.status),
                            update.downloaded, update.total, {}};
  if (!update.message.empty()) event.message = update.message;
  emit(streamingTrackMessage(event));
}

}  // namespace tessaro::audio_engine::host
