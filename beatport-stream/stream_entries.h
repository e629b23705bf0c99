#pragma once
// The table's entries, in table order; every one catches every error below it.
#include <string>

#include "beatport-stream/beatport_stream_abi.h"

namespace beatport_stream {

const char* version() noexcept;
TsoBpsClient* createClient(std::int32_t production, const char* dataFolder, const char* redirectUri, BpsEventCallback onEvent,
                           void* user, char* error, std::size_t errorSize) noexcept;
void destroyClient(TsoBpsClient* client) noexcept;
void signIn(TsoBpsClient* client) noexcept;
std::int32_t userState(TsoBpsClient* client) noexcept;
std::int32_t maximumDecks(TsoBpsClient* client) noexcept;
std::uint8_t clientFlag(TsoBpsClient* client) noexcept;
std::int32_t trackStreamQuality(TsoBpsClient* client, std::int64_t trackId) noexcept;
BpsStream* openStream(TsoBpsClient* client, std::int64_t trackId, BpsProgressCallback onProgress, void* user) noexcept;
std::int32_t streamStatus(BpsStream* stream, std::int64_t* total, std::int64_t* downloaded) noexcept;
std::int64_t readStream(BpsStream* stream, std::int64_t offset, void* buffer, std::int64_t length, std::int32_t* endOfStream) noexcept;
void reportPosition(BpsStream* stream, std::int32_t position) noexcept;
std::size_t streamText(BpsStream* stream, char* buffer, std::size_t size) noexcept;
void closeStream(BpsStream* stream) noexcept;

// The close shared by closeStream and destroyClient; the caller holds the client's streamsLock.
void closeStreamLocked(TsoBpsClient& owner, BpsStream& stream) noexcept;

// Copies text into buffer, cut to size - 1 and NUL-terminated; nothing when buffer is null or size 0.
void copyText(const std::string& text, char* buffer, std::size_t size) noexcept;

}  // namespace beatport_stream
