// The session's decode and waveform jobs: started from the session thread on the job service, run
// on its threads, answered with events that carry their samples in the float payload.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/threads/cancelled.h"
#include "engine/core/system/exception_text.h"
#include "engine/engine/services/service_jobs.h"
#include "engine/host/session/session.h"
#include "engine/streaming/registry/stream_registry.h"

namespace tessaro::audio_engine::host {
namespace {

constexpr std::int64_t kDecodeBlockFrames = 262144;
// As long as an export's source inputs wait for a streamed track.
constexpr double kStreamWaitSeconds = 600.0;

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

void throwIfCancelled(const std::atomic<bool>& cancelled) {
  if (cancelled.load()) throw core::Cancelled();
}

// Out-of-range numbers go to the codec as the nearest value it can hold, which it refuses with its
// own text.
template <typename Narrow>
Narrow saturated(std::int64_t value) {
  return static_cast<Narrow>(std::clamp<std::int64_t>(value, std::numeric_limits<Narrow>::min(),
                                                      std::numeric_limits<Narrow>::max()));
}

// A streamed track opens only once it has downloaded: a job of a stream URL waits for that first.
void waitIfStreamed(const std::string& path, const std::atomic<bool>& cancelled) {
  if (!streaming::isStreamUrl(path)) return;
  if (!streaming::waitForStreamedTrack(path, kStreamWaitSeconds, [&cancelled] { return cancelled.load(); })) {
    throw core::Cancelled();
  }
}

std::uint64_t payloadBytes(const std::vector<float>& payload) { return payload.size() * sizeof(float); }

}  // namespace

void Session::startJob(const std::string& kind, const std::string& id, JobFunction job) {
  if (!jobs_ || !jobs_->post(id, std::move(job))) {
    sendError("busy", "a job " + inQuotes(id) + " is running", kind, id);
  }
}

void Session::cancelJob(const std::string& id) {
  if (jobs_ && jobs_->cancel(id)) return;
  sendError("unknownRender", "no render or job " + inQuotes(id), "cancel", id);
}

void Session::decode(const Decode& request) {
  const auto sampleRate = saturated<std::int32_t>(request.sampleRate);
  startJob("decode", request.id,
           [this, id = request.id, path = request.path, sampleRate](const std::atomic<bool>& cancelled) {
             runDecodeJob(id, path, sampleRate, cancelled);
           });
}

void Session::waveform(const Waveform& request) {
  if (!request.peaks && !request.views) {
    sendError("badMessage", "waveform asks for neither peaks nor views", "waveform", request.id);
    return;
  }
  startJob("waveform", request.id,
           [this, request](const std::atomic<bool>& cancelled) { runWaveformJob(request, cancelled); });
}

void Session::runDecodeJob(const std::string& id, const std::string& path, std::int32_t sampleRate,
                           const std::atomic<bool>& cancelled) {
  // A job must never throw out of the job service: every failure becomes the job's final event.
  nlohmann::json result = {{"type", "decodeResult"}, {"id", id}, {"status", "done"}};
  try {
    waitIfStreamed(path, cancelled);
    engine::DecodedFile decoded = engine::decodeJob(path, sampleRate, cancelled);
    throwIfCancelled(cancelled);
    const std::int64_t frames = decoded.planes.empty() ? 0 : static_cast<std::int64_t>(decoded.planes[0].size());
    sendUnlessStopping({{"type", "decodeStarted"},
                        {"id", id},
                        {"sampleRate", decoded.sampleRate},
                        {"channels", decoded.planes.size()},
                        {"frames", frames}},
                       {});
    std::int64_t seq = 0;
    for (std::int64_t first = 0; first < frames; first += kDecodeBlockFrames, ++seq) {
      throwIfCancelled(cancelled);
      const std::int64_t count = std::min(kDecodeBlockFrames, frames - first);
      std::vector<float> payload;
      payload.reserve(static_cast<std::size_t>(count) * decoded.planes.size());
      for (const auto& plane : decoded.planes) {
        // A plane shorter than the first is padded with silence rather than read past its end.
        const auto available = std::clamp<std::int64_t>(static_cast<std::int64_t>(plane.size()) - first, 0, count);
        if (available > 0) payload.insert(payload.end(), plane.begin() + first, plane.begin() + first + available);
        payload.resize(payload.size() + static_cast<std::size_t>(count - available), 0.0f);
      }
      sendUnlessStopping({{"type", "decodeBlock"}, {"id", id}, {"seq", seq}, {"frame", first}, {"frames", count}},
                         std::move(payload));
    }
  } catch (const core::Cancelled&) {
    result["status"] = "cancelled";
  } catch (...) {
    result["status"] = "failed";
    result["error"] = core::exceptionText(std::current_exception());
  }
  try {
    sendUnlessStopping(result, {});
  } catch (...) {
    // The application's send failed: nothing may escape the job's thread.
  }
}

void Session::runWaveformJob(const Waveform& request, const std::atomic<bool>& cancelled) {
  nlohmann::json result = {{"type", "waveformResult"}, {"id", request.id}, {"status", "done"}};
  std::vector<float> payload;
  try {
    waitIfStreamed(request.path, cancelled);
    if (request.peaks) {
      codec::Peaks peaks = engine::peaksJob(request.path, saturated<std::uint32_t>(request.peaks->count),
                                            request.peaks->sparse, cancelled);
      throwIfCancelled(cancelled);
      result["peaks"] = {{"byteOffset", payloadBytes(payload)},
                         {"count", peaks.peaks.size()},
                         {"duration", peaks.duration},
                         {"sampleRate", peaks.sampleRate},
                         {"sparse", request.peaks->sparse}};
      payload.insert(payload.end(), peaks.peaks.begin(), peaks.peaks.end());
    }
    if (request.views) {
      engine::WaveformView view = engine::waveformViewJob(request.path, cancelled);
      throwIfCancelled(cancelled);
      const auto audioOffset = payloadBytes(payload);
      payload.insert(payload.end(), view.view.audioView.begin(), view.view.audioView.end());
      const auto compressedOffset = payloadBytes(payload);
      const auto& compressed = view.view.compressedAudioView;
      const std::size_t compressedBytes = compressed.size() * sizeof(std::uint16_t);
      payload.resize(payload.size() + (compressedBytes + sizeof(float) - 1) / sizeof(float), 0.0f);
      if (compressedBytes > 0) {
        std::memcpy(reinterpret_cast<unsigned char*>(payload.data()) + compressedOffset, compressed.data(),
                    compressedBytes);
      }
      result["views"] = {{"audioView", {{"byteOffset", audioOffset}, {"count", view.view.audioView.size()}}},
                         {"compressedAudioView", {{"byteOffset", compressedOffset}, {"count", compressed.size()}}},
                         {"autoGain", view.view.autoGain},
                         {"durationSeconds", view.duration},
                         {"sampleRate", view.sampleRate}};
    }
  } catch (const core::Cancelled&) {
    result = {{"type", "waveformResult"}, {"id", request.id}, {"status", "cancelled"}};
    payload.clear();
  } catch (...) {
    result = {{"type", "waveformResult"},
              {"id", request.id},
              {"status", "failed"},
              {"error", core::exceptionText(std::current_exception())}};
    payload.clear();
  }
  try {
    sendUnlessStopping(result, std::move(payload));
  } catch (...) {
    // Dropped like any event whose text cannot be written.
  }
}

}  // namespace tessaro::audio_engine::host
