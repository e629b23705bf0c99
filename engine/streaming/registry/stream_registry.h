#pragma once
// The process-wide stream registry: the one installed stream provider through which the decoders
// and caches reach streamed tracks.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/streaming/registry/byte_source.h"
#include "engine/streaming/registry/stream_provider.h"

namespace tessaro::audio_engine::streaming {

// True when the text begins with "tso-stream://".
bool isStreamUrl(std::string_view text) noexcept;

// Replaces the installed provider (null empties the registry).
void installProviders(std::shared_ptr<codec::StreamProvider> providers);

// A copy of the installed provider, or null.
std::shared_ptr<codec::StreamProvider> currentProviders();

// Opens the URL through the installed provider, outside the registry's lock. With no provider it
// sets error to "no streaming sources" and returns null.
std::shared_ptr<codec::ByteSource> openStream(const std::string& url, std::string& error);

// Waits up to `seconds` for the streamed track at url to become readable through the installed
// provider, asking `stopped` at least every quarter second: false when it said yes first. Throws
// std::runtime_error "no streaming sources" without a provider, and "streaming track unavailable: "
// with the provider's reason when the track becomes unreadable, or is still on its way when the
// time is up ("its download did not finish in time").
bool waitForStreamedTrack(const std::string& url, double seconds, const std::function<bool()>& stopped);

}  // namespace tessaro::audio_engine::streaming
