/*
 * Each record is passed by const reference to its builder, which returns a new JSON object and
 * leaves the record unchanged. Numbers start at 0, flags at false and strings empty, and those
 * plain members are written even when never set: an empty string becomes "", whereas an empty
 * optional leaves no key. Stem events about one job embed a StemJobEvent, while those about a
 * range or a whole audio carry job counts instead.
 */
#pragma once
// The events with which the engine answers the application: one plain record per event kind,
// filled by the session, and a builder that writes it as it stands. Members that may hold no
// value are written only when they hold one, never as null.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/memory/memory_report.h"
#include "engine/protocol/protocol_range.h"
#include "engine/protocol/events/stem_job_fields.h"

namespace tessaro::audio_engine::host {

// code and message are always written, so both should be filled; request and id are for errors
// that can be tied to a request.
struct ErrorEvent {
  std::string code;
  std::string message;
  std::optional<std::string> request;  // the kind name of the failed request
  std::optional<std::string> id;
};

struct ReadyEvent {
  std::int32_t protocolVersion = 0;
  ProtocolRange protocol;  // the versions the engine speaks
  std::string engineVersion;
  std::string buildRevision;
  std::vector<std::string> capabilities;
};

struct MemoryResultEvent {
  std::string id;
  // Held by value, so the event owns its report and stays valid after the source of the figures
  // has changed.
  core::memory::Report report;
  bool withOwners = false;  // the request asked for owners
};

struct ProfileResultEvent {
  std::string id;
  std::string action;
  bool running = false;
  nlohmann::json profile;  // written only when it is an object
  std::optional<std::string> trace;
};

struct RecordsAppliedEvent {
  std::int64_t epoch = 0;
  std::int64_t rev = 0;
  std::vector<std::string> diagnostics;
};

// Carries the same epoch and rev pair as RecordsAppliedEvent, so either answer can be matched to
// the change it is about.
struct RecordsRejectedEvent {
  std::int64_t epoch = 0;
  std::int64_t rev = 0;
  std::string reason;  // "epoch", "baseRev" or "invalid"
  std::string message;
};

// Always two channels of interleaved 32-bit floats.
struct RenderStartedEvent {
  std::string id;
  double sampleRate = 0.0;
  std::int64_t beats = 0;
  double totalMixSeconds = 0.0;
};

// Repeats beats and totalMixSeconds from RenderStartedEvent, so a reader can relate beat and
// mixSeconds to them without keeping the start message.
struct RenderProgressEvent {
  std::string id;
  std::int64_t beat = 0;
  std::int64_t beats = 0;
  double mixSeconds = 0.0;
  double totalMixSeconds = 0.0;
  std::optional<std::int64_t> frames;
  std::optional<double> beatTime;
};

struct RenderBlockEvent {
  std::string id;
  // Together with id it names one block; the incoming RenderAck carries the same pair.
  std::int64_t seq = 0;
  std::int64_t frames = 0;
  double beatTime = 0.0;
};

// Has no event id or type of its own: it is written as the nested "report" object of a render
// result.
struct RenderReport {
  double sampleRate = 0.0;
  std::int64_t recordedFrames = 0;
  std::int64_t trimmedFrames = 0;
  std::int64_t writtenFrames = 0;
  std::int64_t coverageMisses = 0;
  double totalSeconds = 0.0;
  std::vector<std::string> diagnostics;
  // Written as an array of two-number arrays in this order; an empty vector leaves the key out.
  std::vector<std::pair<double, double>> beatPlayTimes;
};

struct RenderOutputFile {
  std::string path;
  std::int64_t bytes = 0;
};

// The optionals are independent, and status does not force any of them to be set or empty.
struct RenderResultEvent {
  std::string id;
  std::string status;  // "done", "cancelled" or "failed"
  std::optional<RenderReport> report;
  std::optional<std::string> error;
  std::optional<RenderOutputFile> output;
  std::optional<std::string> code;
  std::optional<std::string> detail;
};

struct StemsProgressEvent {
  StemJobEvent job;
  double progress = 0.0;
  double speed = 0.0;
  std::string device;
};

struct StemsDoneEvent {
  StemJobEvent job;
  std::string device;
};

struct StemsFailedEvent {
  StemJobEvent job;
  std::string code;
  std::string message;
};

// The beats are doubles, so a range may start or end between whole beats.
struct StemsPreparedEvent {
  std::string id;
  double fromBeat = 0.0;
  double toBeat = 0.0;
  std::int64_t jobs = 0;
  std::int64_t failed = 0;
};

struct StemsSeparatedEvent {
  std::string audioKey;
  std::string stemType;
  std::int64_t jobs = 0;
  std::int64_t failed = 0;
  // Set by whoever fills the record; the builder does not derive it from jobs and failed.
  bool complete = false;
};

struct StemsStateEvent {
  bool available = false;
  std::optional<std::string> reason;
};

struct StreamingStateEvent {
  std::string provider;
  std::string state;
  std::optional<std::string> message;
  // Optional so that 0 can be told from "not known": 0 is written, an empty value is not.
  std::optional<std::int64_t> maximumDecks;
  std::optional<std::string> sdkVersion;
};

struct StreamingTrackEvent {
  std::string provider;
  std::string path;
  std::int64_t trackId = 0;
  std::string status;
  std::int64_t downloaded = 0;
  std::int64_t total = 0;
  std::optional<std::string> message;
};

// The builders return JSON values, not text, so turning them into bytes is left to the caller.
nlohmann::json errorMessage(const ErrorEvent& event);
nlohmann::json readyMessage(const ReadyEvent& event);
nlohmann::json memoryResultMessage(const MemoryResultEvent& event);
nlohmann::json profileResultMessage(const ProfileResultEvent& event);
nlohmann::json recordsAppliedMessage(const RecordsAppliedEvent& event);
nlohmann::json recordsRejectedMessage(const RecordsRejectedEvent& event);
nlohmann::json renderStartedMessage(const RenderStartedEvent& event);
nlohmann::json renderProgressMessage(const RenderProgressEvent& event);
nlohmann::json renderBlockMessage(const RenderBlockEvent& event);
nlohmann::json renderResultMessage(const RenderResultEvent& event);
nlohmann::json stemsProgressMessage(const StemsProgressEvent& event);
nlohmann::json stemsDoneMessage(const StemsDoneEvent& event);
nlohmann::json stemsFailedMessage(const StemsFailedEvent& event);
nlohmann::json stemsPreparedMessage(const StemsPreparedEvent& event);
nlohmann::json stemsSeparatedMessage(const StemsSeparatedEvent& event);
nlohmann::json stemsStateMessage(const StemsStateEvent& event);
nlohmann::json streamingStateMessage(const StreamingStateEvent& event);
nlohmann::json streamingTrackMessage(const StreamingTrackEvent& event);

}  // namespace tessaro::audio_engine::host
