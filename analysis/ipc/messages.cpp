#include "analysis/ipc/messages.h"

#include <algorithm>
#include <limits>

namespace tessaro::inference::ipc {
namespace {

void putU16(Payload& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void putU32(Payload& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putText(Payload& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

std::string_view shortName(std::string_view name) {
  return name.substr(0, std::numeric_limits<std::uint16_t>::max());
}

std::string_view longText(std::string_view text) {
  return text.substr(0, std::numeric_limits<std::uint32_t>::max());
}

Payload typed(MessageType type) { return Payload{static_cast<std::uint8_t>(type)}; }

Payload withJobId(MessageType type, std::uint32_t jobId) {
  Payload out = typed(type);
  putU32(out, jobId);
  return out;
}

// `length` bytes at `offset`, or nothing when they run past the payload.
std::optional<std::string> textAt(std::span<const std::uint8_t> payload, std::size_t offset, std::size_t length) {
  if (offset > payload.size() || length > payload.size() - offset) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(payload.data() + offset), length);
}

Payload moduleText(MessageType type, std::uint32_t jobId, std::string_view name, std::string_view text) {
  name = shortName(name);
  text = longText(text);
  Payload out = withJobId(type, jobId);
  out.reserve(11 + name.size() + text.size());
  putU16(out, static_cast<std::uint16_t>(name.size()));
  putU32(out, static_cast<std::uint32_t>(text.size()));
  putText(out, name);
  putText(out, text);
  return out;
}

}  // namespace

std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

Payload encodePing(std::uint32_t value) { return withJobId(MessageType::Ping, value); }
Payload encodePong(std::uint32_t value) { return withJobId(MessageType::Pong, value); }

Payload encodeInitModule(std::string_view name, std::string_view argument) {
  name = shortName(name);
  argument = shortName(argument);
  Payload out = typed(MessageType::InitModule);
  putU16(out, static_cast<std::uint16_t>(name.size()));
  putU16(out, static_cast<std::uint16_t>(argument.size()));
  putText(out, name);
  putText(out, argument);
  return out;
}

Payload encodeInitModuleResult(bool exists, std::string_view name, std::string_view message) {
  name = shortName(name);
  message = shortName(message);
  Payload out = typed(MessageType::InitModuleResult);
  out.push_back(exists ? 1 : 0);
  putU16(out, static_cast<std::uint16_t>(name.size()));
  putU16(out, static_cast<std::uint16_t>(message.size()));
  putText(out, name);
  putText(out, message);
  return out;
}

Payload encodeJobStart(std::uint32_t jobId, std::string_view config) {
  config = longText(config);
  Payload out = withJobId(MessageType::JobStart, jobId);
  out.reserve(9 + config.size());
  putU32(out, static_cast<std::uint32_t>(config.size()));
  putText(out, config);
  return out;
}

Payload encodeCancel(std::uint32_t jobId) { return withJobId(MessageType::Cancel, jobId); }
Payload encodeShutdown() { return typed(MessageType::Shutdown); }
Payload encodeReleaseMemory() { return typed(MessageType::ReleaseMemory); }

Payload encodeSetUser(std::string_view userId) {
  Payload out(kSetUserPayloadSize, 0);
  out[0] = static_cast<std::uint8_t>(MessageType::SetUser);
  userId = userId.substr(0, kUserIdMaxBytes);
  std::copy(userId.begin(), userId.end(), out.begin() + 1);
  return out;
}

Payload encodeProgress(std::uint32_t jobId, std::uint8_t percent, std::string_view name) {
  name = shortName(name);
  Payload out = withJobId(MessageType::Progress, jobId);
  out.push_back(percent);
  putU16(out, static_cast<std::uint16_t>(name.size()));
  putText(out, name);
  return out;
}

Payload encodeModuleResult(std::uint32_t jobId, std::string_view name, std::string_view text) {
  return moduleText(MessageType::ModuleResult, jobId, name, text);
}

Payload encodeModuleError(std::uint32_t jobId, std::string_view name, std::string_view message) {
  return moduleText(MessageType::ModuleError, jobId, name, message);
}

Payload encodeJobComplete(std::uint32_t jobId) { return withJobId(MessageType::JobComplete, jobId); }

std::uint32_t pingValue(std::span<const std::uint8_t> payload) {
  return payload.size() >= 5 ? readU32(payload, 1) : 0;
}

std::optional<InitModuleRequest> readInitModule(std::span<const std::uint8_t> payload) {
  if (payload.size() <= 4) return std::nullopt;
  const std::uint16_t nameLength = readU16(payload, 1);
  const std::uint16_t argumentLength = readU16(payload, 3);
  InitModuleRequest request;
  std::size_t argumentAt = 5;
  if (std::optional<std::string> name = textAt(payload, 5, nameLength)) {
    request.name = std::move(*name);
    argumentAt += nameLength;
  }
  request.argument = textAt(payload, argumentAt, argumentLength).value_or("");
  return request;
}

std::optional<JobStartRequest> readJobStart(std::span<const std::uint8_t> payload) {
  if (payload.size() <= 8) return std::nullopt;
  return JobStartRequest{readU32(payload, 1), textAt(payload, 9, readU32(payload, 5)).value_or("")};
}

std::optional<std::uint32_t> readCancel(std::span<const std::uint8_t> payload) {
  if (payload.size() <= 4) return std::nullopt;
  return readU32(payload, 1);
}

std::optional<std::string> readSetUser(std::span<const std::uint8_t> payload) {
  if (payload.size() < kSetUserPayloadSize) return std::nullopt;
  const auto field = payload.subspan(1, kUserIdMaxBytes);
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

std::optional<ProgressReport> readProgress(std::span<const std::uint8_t> payload) {
  if (payload.size() < 8) return std::nullopt;
  return ProgressReport{readU32(payload, 1), payload[5], textAt(payload, 8, readU16(payload, 6)).value_or("")};
}

std::optional<ModuleText> readModuleText(std::span<const std::uint8_t> payload) {
  if (payload.size() < 12) return std::nullopt;
  const std::uint16_t moduleLength = readU16(payload, 5);
  const std::uint32_t textLength = readU32(payload, 7);
  ModuleText message;
  message.jobId = readU32(payload, 1);
  std::size_t textOffset = 11;
  if (std::optional<std::string> module = textAt(payload, 11, moduleLength)) {
    message.module = std::move(*module);
    textOffset += moduleLength;
  }
  message.text = textAt(payload, textOffset, textLength).value_or("");
  return message;
}

std::optional<std::uint32_t> readJobComplete(std::span<const std::uint8_t> payload) {
  if (payload.size() < 5) return std::nullopt;
  return readU32(payload, 1);
}

}  // namespace tessaro::inference::ipc
