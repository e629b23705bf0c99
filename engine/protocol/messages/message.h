/*
 * Gathers the incoming messages in one std::variant, so the alternative it holds tells the kind
 * and no record stores a type name. The position in that variant drives the rest: kindCount is its
 * size, kindIndex finds a record's position at compile time, and kindNames is read by it. Adding
 * or moving a kind therefore means changing the variant and the name table together. Records
 * compare member by member, and optional members keep "not given" apart from zero, false or an
 * empty string.
 */
#pragma once
// The typed incoming message: one record per message kind, in kind order (hello 0 to
// streamingSession 43); the position of a record in Message is its kind index.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/protocol/options/play_options.h"
#include "engine/protocol/protocol_range.h"
#include "engine/protocol/messages/record_changes.h"

namespace tessaro::audio_engine::host {

struct BeatRange {
  double startBeat = 0.0;
  double endBeat = 0.0;
  // Compares the doubles exactly, without a tolerance, as do the other records here that hold
  // doubles.
  bool operator==(const BeatRange&) const = default;
};

struct RenderOutput {
  std::string path;
  std::string format;  // "wav", "flac", "mp3" or "mp4"
  std::optional<std::int64_t> bitDepth;
  std::optional<std::int64_t> bitrate;
  // Equality compares this as text, so two objects that differ only in the order of their members
  // count as different.
  std::optional<std::string> video;  // the video object as compact JSON text
  bool operator==(const RenderOutput&) const = default;
};

struct TelemetryControl {
  std::int64_t lane = 0;
  std::string control;
  bool operator==(const TelemetryControl&) const = default;
};

struct PeaksRequest {
  // A request that sets no count of its own asks for 398.
  std::int64_t count = 398;
  bool sparse = false;
  bool operator==(const PeaksRequest&) const = default;
};

// One chunk of a chunk map, in the order of its array.
struct SourceChunk {
  std::int64_t startOffset = 0;
  std::int64_t endOffset = 0;
  std::int64_t sampleLength = 0;
  std::int64_t startPts = 0;
  std::int64_t lastPts = 0;
  bool operator==(const SourceChunk&) const = default;
};

struct Hello {
  ProtocolRange protocol;
  std::string appVersion;
  // The optional separates a missing registry from one that is JSON null, which would be a held
  // value.
  std::optional<nlohmann::json> registry;
  bool operator==(const Hello&) const = default;
};

struct LoadProject {
  std::int64_t epoch = 0;
  std::int64_t rev = 0;
  RecordChanges records;
  // Written out because the records are compared through sameRecordChanges rather than by an
  // operator of their own. A member added to this struct has to be added here by hand, or equality
  // will ignore it.
  bool operator==(const LoadProject& other) const {
    return epoch == other.epoch && rev == other.rev && sameRecordChanges(records, other.records);
  }
};

// Differs from LoadProject by baseRev, which stands beside the new rev.
struct ApplyRecords {
  std::int64_t epoch = 0;
  std::int64_t baseRev = 0;
  std::int64_t rev = 0;
  RecordChanges records;  // the top-level "upserts" and "removes"
  // Tests the cheap numbers first, so the record changes are compared only when all three agree.
  bool operator==(const ApplyRecords& other) const {
    return epoch == other.epoch && baseRev == other.baseRev && rev == other.rev &&
           sameRecordChanges(records, other.records);
  }
};

// The mode is always "export" and is not kept.
struct Render {
  std::string id;
  std::int64_t epoch = 0;
  std::int64_t rev = 0;
  // Empty when the message gave no options, which differs from a PlayOptions holding its defaults.
  std::optional<PlayOptions> options;
  std::optional<std::int64_t> window;
  std::optional<RenderOutput> output;
  bool operator==(const Render&) const = default;
};

// Names one block by the same id and seq that a renderBlock event carries.
struct RenderAck {
  std::string id;
  std::int64_t seq = 0;
  bool operator==(const RenderAck&) const = default;
};

struct Cancel {
  std::string id;
  bool operator==(const Cancel&) const = default;
};

// Every member is optional, so a play message with nothing but its type is a complete one.
struct Play {
  std::optional<double> beat;
  std::optional<PlayOptions> options;
  std::optional<bool> hqStems;
  bool operator==(const Play&) const = default;
};

// Has no members: the kind is the whole message, and any two are equal. It still needs a type of
// its own, because kindIndex finds a kind by its type.
struct Pause {
  bool operator==(const Pause&) const = default;
};

struct Stop {
  bool operator==(const Stop&) const = default;
};

struct Seek {
  double beat = 0.0;
  // align and alignment are separate optionals, and either may be given without the other.
  std::optional<bool> align;
  std::optional<double> alignment;
  bool operator==(const Seek&) const = default;
};

struct SetLoop {
  std::optional<BeatRange> loop;  // empty for a null loop
  bool operator==(const SetLoop&) const = default;
};

struct Override {
  std::int64_t lane = 0;
  std::string control;
  double value = 0.0;
  bool operator==(const Override&) const = default;
};

// Has the lane and control of Override but no value.
struct ReleaseOverride {
  std::int64_t lane = 0;
  std::string control;
  bool operator==(const ReleaseOverride&) const = default;
};

struct Mute {
  std::int64_t lane = 0;
  bool muted = false;
  bool operator==(const Mute&) const = default;
};

struct Solo {
  std::int64_t lane = 0;
  bool soloed = false;
  bool operator==(const Solo&) const = default;
};

struct SkipAutomation {
  std::int64_t lane = 0;
  bool operator==(const SkipAutomation&) const = default;
};

struct StemSolos {
  // A map holds one stem for each member name and sorts by name, so equality does not depend on
  // the order in which entries were added.
  std::map<std::string, std::string> solos;  // member name to stem name
  bool operator==(const StemSolos&) const = default;
};

struct OutputVolume {
  double value = 0.0;
  bool operator==(const OutputVolume&) const = default;
};

struct Crossfader {
  double value = 0.0;
  bool operator==(const Crossfader&) const = default;
};

struct Metronome {
  bool enabled = false;
  std::optional<double> volume;
  std::optional<std::int64_t> beatsPerBar;
  bool operator==(const Metronome&) const = default;
};

// One record serves all three kinds, so which optionals are filled depends on kind; the type
// itself does not enforce a combination.
struct Preview {
  std::string kind;  // "beat", "samples" or "stop"
  std::optional<double> beat;
  std::optional<std::string> audioKey;
  std::optional<double> startSeconds;
  std::optional<double> durationSeconds;
  bool operator==(const Preview&) const = default;
};

struct SubscribeTelemetry {
  std::int64_t id = 0;
  std::optional<bool> tap;
  // An empty optional and an empty list are different values: the first says nothing about
  // controls, the second names none.
  std::optional<std::vector<TelemetryControl>> controls;
  std::optional<bool> sourcePositions;
  bool operator==(const SubscribeTelemetry&) const = default;
};

struct ListDevices {
  bool operator==(const ListDevices&) const = default;
};

struct SetOutputDevice {
  std::string deviceName;
  std::string deviceType;
  bool operator==(const SetOutputDevice&) const = default;
};

struct AutomaticVolume {
  bool enabled = false;
  bool operator==(const AutomaticVolume&) const = default;
};

// The operation's members travel unconverted in params: the message without "type", "id" and "op".
struct PluginRequest {
  std::string id;
  std::string op;
  // Starts as {} rather than the null of a default json value, so a request without further
  // members still holds an object.
  nlohmann::json params = nlohmann::json::object();
  bool operator==(const PluginRequest&) const = default;
};

struct PreviewMode {
  bool enabled = false;
  std::optional<bool> align;
  std::optional<double> alignment;
  bool operator==(const PreviewMode&) const = default;
};

struct Waveform {
  std::string id;
  std::string path;
  // When present, a PeaksRequest with its own defaults applies; when empty, no peaks were asked
  // for. views is independent of it.
  std::optional<PeaksRequest> peaks;
  bool views = false;
  bool operator==(const Waveform&) const = default;
};

struct Decode {
  std::string id;
  std::string path;
  std::int64_t sampleRate = 0;
  bool operator==(const Decode&) const = default;
};

struct PreviewLoad {
  std::string path;
  double start = 0.0;
  double end = 1.0;
  // Starts as true, unlike the other bool members in these records, which start as false.
  bool play = true;
  std::optional<double> at;
  bool operator==(const PreviewLoad&) const = default;
};

struct PreviewPlay {
  std::optional<double> at;
  bool operator==(const PreviewPlay&) const = default;
};

struct PreviewPause {
  bool operator==(const PreviewPause&) const = default;
};

struct PreviewSkip {
  double progress = 0.0;
  bool operator==(const PreviewSkip&) const = default;
};

struct PreviewUnload {
  bool operator==(const PreviewUnload&) const = default;
};

// An empty member means the setting was not given, so a cacheSizeMB of 0 or an hqPlayback of false
// is a real value.
struct StemsConfig {
  std::optional<std::string> device;
  std::optional<std::int64_t> cacheSizeMB;
  std::optional<bool> hqPlayback;
  bool operator==(const StemsConfig&) const = default;
};

struct StemsSeparate {
  std::string audioKey;
  std::optional<std::string> stemType;
  bool operator==(const StemsSeparate&) const = default;
};

// The two targets are independent optionals; the type allows both, either or neither.
struct StemsCancel {
  std::optional<std::string> audioKey;
  std::optional<std::string> prepareId;
  bool operator==(const StemsCancel&) const = default;
};

struct StemsClear {
  std::string audioKey;
  bool operator==(const StemsClear&) const = default;
};

// Either end of the range may be missing on its own; allStems always has a value.
struct StemsPrepare {
  std::string id;
  std::optional<double> fromBeat;
  std::optional<double> toBeat;
  bool allStems = false;
  bool operator==(const StemsPrepare&) const = default;
};

struct SourceIndex {
  std::string audio;
  std::string sourceKey;
  std::int64_t chunkVersion = 0;
  std::int64_t sampleRate = 0;
  std::int64_t originalSampleCount = 0;
  // Compared element by element, so the same chunks in another order make a different message.
  std::vector<SourceChunk> chunks;
  bool operator==(const SourceIndex&) const = default;
};

struct Memory {
  std::string id;
  // A number rather than a flag, and optional, so 0 can be told from a message that did not
  // mention owners.
  std::optional<std::int64_t> owners;
  bool operator==(const Memory&) const = default;
};

struct Profile {
  std::string id;
  std::string action;  // "start", "dump" or "stop"
  std::optional<std::string> trace;
  bool operator==(const Profile&) const = default;
};

struct Reports {
  bool enabled = false;
  bool operator==(const Reports&) const = default;
};

// Only redirectUri may be missing; the other members always hold a value, if only an empty string,
// false or 0.
struct StreamingSession {
  std::string provider;
  std::string environment;
  std::string folder;
  std::optional<std::string> redirectUri;
  bool signedIn = false;
  std::int64_t generation = 0;
  bool operator==(const StreamingSession&) const = default;
};

using Message = std::variant<Hello, LoadProject, ApplyRecords, Render, RenderAck, Cancel, Play, Pause, Stop, Seek,
                             SetLoop, Override, ReleaseOverride, Mute, Solo, SkipAutomation, StemSolos,
                             OutputVolume, Crossfader, Metronome, Preview, SubscribeTelemetry, ListDevices,
                             SetOutputDevice, AutomaticVolume, PluginRequest, PreviewMode, Waveform, Decode,
                             PreviewLoad, PreviewPlay, PreviewPause, PreviewSkip, PreviewUnload, StemsConfig,
                             StemsSeparate, StemsCancel, StemsClear, StemsPrepare, SourceIndex, Memory, Profile,
                             Reports, StreamingSession>;

// Taken from the variant, so it follows when a kind is added: indexes 0 to 43 make 44. It also
// sizes kindNames.
inline constexpr std::size_t kindCount = std::variant_size_v<Message>;

namespace detail {
// Declared but not defined, so a use with anything other than a std::variant fails to compile.
template <typename Kind, typename Variant>
struct AlternativeIndex;
// Matches a std::variant to unpack its list of alternatives, which cannot be named from the
// outside.
template <typename Kind, typename... Alternatives>
struct AlternativeIndex<Kind, std::variant<Alternatives...>> {
  static constexpr std::size_t value = [] {
    // One entry per alternative, true where the type is Kind. For Play the entries 0 to 5 are
    // false and entry 6 is true, so the loop stops at 6.
    constexpr bool matches[] = {std::is_same_v<Kind, Alternatives>...};
    std::size_t index = 0;
    while (index < sizeof...(Alternatives) && !matches[index]) ++index;
    // For a type that is not an alternative the loop runs to the end and gives 44, one past the
    // last kind, not a compile error.
    return index;
  }();
};
}  // namespace detail

// The kind index of a message record: kindIndex<Play> is 6.
template <typename Kind>
inline constexpr std::size_t kindIndex = detail::AlternativeIndex<Kind, Message>::value;

// The kind names in kind-index order: "hello" to "streamingSession".
extern const std::string_view kindNames[kindCount];

// The name of the message's kind; the message must hold one.
std::string_view kindName(const Message& message);

}  // namespace tessaro::audio_engine::host
