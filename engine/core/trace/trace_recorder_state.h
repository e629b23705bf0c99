#pragma once
// The trace recorder's storage, shared only by the recorder's own parts (recorder, signal taps and
// the Chrome trace writer). Nothing outside engine/core's trace files includes this.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/atomic-file/atomic_file.h"
#include "engine/core/trace/trace_recorder.h"

namespace tessaro::audio_engine::core::trace::detail {

struct StoredEvent {
  const char* name;  // null when the name is pooled
  const char* argName1;
  const char* argName2;
  const char* texts;  // pooled name, args and notes, contiguous; null when all are empty
  std::int64_t start;
  std::int64_t end;
  std::int64_t value1;
  std::int64_t value2;
  std::int64_t threadCpuStart;
  std::int64_t threadCpuEnd;
  double synthTime;
  std::uint32_t argsLength;
  std::uint32_t notesLength;
  std::uint16_t nameLength;
  std::int16_t coreStart;
  std::int16_t coreEnd;
  std::uint8_t kind;
};

struct EventChunk {
  std::unique_ptr<StoredEvent[]> events;
  std::size_t capacity = 0;
  std::size_t used = 0;
};

struct TextChunk {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  std::size_t used = 0;
};

struct ThreadLog {
  std::mutex lock;
  std::int32_t index = 0;
  std::uint64_t osThreadId = 0;
  std::string osName;
  std::string label;
  std::string key;
  std::int32_t kind = 0;
  std::vector<EventChunk> eventChunks;
  std::vector<TextChunk> textChunks;
  std::size_t currentChunk = 0;
  std::size_t count = 0;
  // Event chunks [0, chargedChunks) are charged to the current recording's budget.
  std::size_t chargedChunks = 0;

  void freeStorage();
};

// One signal tap: a WAV file written under a temporary name while the recording runs and moved
// into place when the taps are closed.
struct TapFile {
  std::mutex lock;
  std::string name;
  std::string fileName;
  std::optional<files::AtomicFile> file;  // open from creation until the taps are closed
  std::int64_t framesWritten = 0;          // frames really in the file
  bool synthBased = false;
  bool stopped = false;  // a write failed or the header's limit was reached: no more frames
  std::string origin;
  std::vector<float> frames;  // reused interleaving buffer
};

struct Recorder {
  std::mutex lock;
  std::vector<std::shared_ptr<ThreadLog>> threads;
  std::map<std::string, std::string, std::less<>> keyLabels;
  std::map<std::string, std::string, std::less<>> keyNotes;
  std::atomic<std::int64_t> startTime{0};
  std::optional<BeatWindow> beatWindow;
  std::atomic<bool> beatWindowRequested{false};
  std::atomic<bool> synthWindowSet{false};
  std::atomic<double> fromSynthTime{0.0};
  std::atomic<double> toSynthTime{0.0};
  double fromMixTime = 0.0;
  std::vector<TracedControl> tracedControls;
  std::filesystem::path tapDirectory;
  // The recording's taps by name; shared, so that a writer that found one may finish with it
  // while the next start empties the map.
  std::map<std::string, std::shared_ptr<TapFile>, std::less<>> taps;

  // Bytes of event and text storage the current recording has taken, against its budget.
  std::atomic<std::uint64_t> recordingBytes{0};
  std::atomic<std::uint64_t> recordingBudget{kRecordingBudgetBytes};
  std::atomic<std::uint64_t> droppedEvents{0};
  bool droppedReported = false;  // under lock

};

// The process-wide recorder; never destroyed, since threads may record while the process exits.
Recorder& recorder();

// The display name of a thread: its label, else "thread <index>", then " (<key label>)". Needs the
// recorder's key labels and the log's identity, both as they are copied or locked by the caller.
std::string displayName(std::int32_t index, const std::string& label, const std::string& key,
                        const std::map<std::string, std::string, std::less<>>& keyLabels);

// The lines a Complete event without notes of its own shows: the key's notes and a line feed.
std::string threadNotes(const std::string& key, const std::map<std::string, std::string, std::less<>>& keyNotes);

}  // namespace tessaro::audio_engine::core::trace::detail
