#pragma once
// The byte layouts of the analysis channel's messages (all integers little-endian, texts as raw
// bytes whose lengths stand in the same message): what each side writes, and how each side reads
// what it receives. Readers never read past the payload: a length that points past its end gives
// an empty text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ipc/message_type.h"

namespace tessaro::inference::ipc {

using Payload = std::vector<std::uint8_t>;

inline constexpr std::size_t kSetUserPayloadSize = 130;
inline constexpr std::size_t kUserIdMaxBytes = 128;

// Host to worker.
Payload encodePing(std::uint32_t value);
Payload encodeInitModule(std::string_view name, std::string_view argument);
Payload encodeJobStart(std::uint32_t jobId, std::string_view config);
Payload encodeCancel(std::uint32_t jobId);
Payload encodeShutdown();
Payload encodeReleaseMemory();
// The id cut to kUserIdMaxBytes, zero-filled to the fixed size.
Payload encodeSetUser(std::string_view userId);

// Worker to host. Names longer than 65535 bytes are cut so that their length field stays true.
Payload encodePong(std::uint32_t value);
Payload encodeInitModuleResult(bool exists, std::string_view name, std::string_view message);
Payload encodeProgress(std::uint32_t jobId, std::uint8_t percent, std::string_view name);
Payload encodeModuleResult(std::uint32_t jobId, std::string_view name, std::string_view text);
Payload encodeModuleError(std::uint32_t jobId, std::string_view name, std::string_view message);
Payload encodeJobComplete(std::uint32_t jobId);

std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t offset);

// --- the worker's readers ---
// A Ping shorter than 5 bytes carries 0.
std::uint32_t pingValue(std::span<const std::uint8_t> payload);

struct InitModuleRequest {
  std::string name;
  std::string argument;
};
// Empty for a payload of 4 bytes or fewer.
std::optional<InitModuleRequest> readInitModule(std::span<const std::uint8_t> payload);

struct JobStartRequest {
  std::uint32_t jobId = 0;
  std::string config;
};
// Empty for a payload of 8 bytes or fewer.
std::optional<JobStartRequest> readJobStart(std::span<const std::uint8_t> payload);

// Empty for a payload of 4 bytes or fewer.
std::optional<std::uint32_t> readCancel(std::span<const std::uint8_t> payload);

// The id up to its first zero byte, at most 128 bytes; empty for a payload shorter than 130 bytes.
std::optional<std::string> readSetUser(std::span<const std::uint8_t> payload);

// --- the host's readers ---
struct ProgressReport {
  std::uint32_t jobId = 0;
  std::uint8_t percent = 0;
  std::string name;
};
// Empty below 8 bytes.
std::optional<ProgressReport> readProgress(std::span<const std::uint8_t> payload);

struct ModuleText {
  std::uint32_t jobId = 0;
  std::string module;
  std::string text;
};
// A ModuleResult or ModuleError; empty below 12 bytes. A module that runs past the end reads as
// empty, and the text is then read from offset 11.
std::optional<ModuleText> readModuleText(std::span<const std::uint8_t> payload);

// Empty below 5 bytes.
std::optional<std::uint32_t> readJobComplete(std::span<const std::uint8_t> payload);

}  // namespace tessaro::inference::ipc
