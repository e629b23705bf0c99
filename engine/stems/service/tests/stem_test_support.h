#pragma once
// What the stem service client's tests share: the real worker program and its stand-in with a
// script, a folder of the tiny mask networks under the model file names, a generated source,
// recording listeners and log, the numpy oracle, and this process's shared segments.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/stems/service/controller/stems_events.h"
#include "engine/stems/service/stem_events.h"
#include "engine/stems/service/stem_source.h"

namespace tessaro::audio_engine::stems::testing {

namespace fs = std::filesystem;
using codec::testing::TempFolder;
using nlohmann::json;

fs::path workerProgram();  // the real tso-stems
fs::path fakeProgram();    // testing/stems-helper-fake

// Waits until the condition holds, checking every 5 ms; false after the time-out.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The four model files ("htdemucs.onnx" and the others) in a folder: the mask network for both
// Demucs models, the silent MDX networks for the other two.
class ModelsFolder {
 public:
  ModelsFolder();
  const fs::path& path() const { return folder_.path(); }

 private:
  TempFolder folder_;
};

// A stand-in worker's script, and the lines it received. "@gates/<name>" in the script names the
// file of the gate <name>.
class FakeScript {
 public:
  explicit FakeScript(const json& script);
  // The next stand-in started reads this script instead.
  void rewrite(const json& script) const;
  // The stand-in's arguments for this script.
  std::vector<std::string> arguments() const;
  std::vector<std::string> received() const;
  std::vector<json> receivedJson() const;
  // A file the script's "waitFile" items wait for; release() makes it.
  fs::path gate(const std::string& name) const { return folder_.file(name); }
  void release(const std::string& name) const;

 private:
  TempFolder folder_;
};

// A successful process result for the layout of the stems file type, and the stand-in's reply
// line with it.
json stemsResult();
std::string stemsReply();

// A stereo source of zero-mean tones, frames long; its reader writes zeros outside it.
class ToneSource {
 public:
  explicit ToneSource(std::int64_t frames);
  std::int64_t frames() const { return static_cast<std::int64_t>(left.size()); }
  StemSourceReader reader() const;
  // A provider that knows this source under the key (under every key when it is empty); other
  // keys have none.
  StemSourceProvider provider(const std::string& audioKey = {}) const;
  std::vector<float> left, right;
};

// Collects log lines from any thread.
class RecordingLog {
 public:
  std::function<void(const std::string&)> callback();
  std::vector<std::string> lines() const;
  bool contains(const std::string& line) const;
  std::size_t count(const std::string& prefix) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Every call of the service's listener, in order, as text, with the jobs and events kept.
class RecordingStemEvents final : public StemEvents {
 public:
  struct Call {
    std::string what;  // "progress", "separated", "failed", "segmentsReady", "availability"
    StemJob job;
    json event;
    std::vector<std::int32_t> segments;
    std::string code, message;
    bool available = false;
  };
  void progress(const StemJob& job, const json& event) override;
  void separated(const StemJob& job, const std::vector<std::int32_t>& segments, const json& result) override;
  void failed(const StemJob& job, const std::string& code, const std::string& message) override;
  void segmentsReady(const std::string& audioKey, FileType type, const std::vector<std::int32_t>& segments) override;
  void availability(bool available, const std::string& reason) override;

  std::vector<Call> calls() const;
  // The calls other than progress, as "separated 3", "failed 4 cancelled Cancelled", ...
  std::vector<std::string> outcomes() const;
  // Waits until this many jobs have ended (separated or failed).
  bool waitForEnded(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

 private:
  void add(Call call);
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Call> calls_;
};

// Every report of the controller, as text, in order.
class RecordingRelay final : public engine::StemsEvents {
 public:
  void stemsProgress(const engine::StemJobInfo& job, double progress, double speed, const std::string& device) override;
  void stemsDone(const engine::StemJobInfo& job, const std::string& device) override;
  void stemsFailed(const engine::StemJobInfo& job, const std::string& code, const std::string& message) override;
  void stemsState(bool available, const std::string& reason) override;
  void stemsPrepared(const engine::PreparedReport& report) override;
  void stemsSeparated(const engine::SeparatedReport& report) override;
  void stemSegmentsReady(const std::string& audioKey, FileType type, const std::vector<std::int32_t>& segments) override;

  std::vector<std::string> reports() const;
  // Reports beginning with the prefix.
  std::vector<std::string> reports(const std::string& prefix) const;
  std::vector<engine::StemJobInfo> progressJobs() const;
  bool waitFor(const std::string& prefix, std::size_t count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

 private:
  void add(std::string report);
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> reports_;
  std::vector<engine::StemJobInfo> progressJobs_;
};

std::string describe(const engine::StemJobInfo& job);

// The expected planes of a stems segment file from the numpy oracle: the input planes (files of
// float32), the segment's first input frame and its frames.
struct OracleCase {
  std::vector<fs::path> inputs;
  std::int64_t first = 0;
  std::int64_t frames = 0;
};
std::vector<std::vector<float>> oracle(const TempFolder& folder, const std::vector<OracleCase>& cases);

void writeFloats(const fs::path& file, const std::vector<float>& values);
std::vector<float> readFloats(const fs::path& file);
// The largest difference between two equally long lists; infinity when their lengths differ.
double largestDifference(const std::vector<float>& a, const std::vector<float>& b);

// The names of this process's stem shared segments that exist now.
std::set<std::string> ownSharedSegments();

}  // namespace tessaro::audio_engine::stems::testing
