/*
 * Prepares inputs for the stem tests and turns what other threads and processes do into values a
 * test can compare. Scripts, gates, received lines and float planes pass between processes as
 * files in temporary folders. The recorders append each callback under their mutex, and the two
 * event recorders also wake waiting tests, so a test first waits for an outcome and then reads it.
 * Readers get copies taken under the same mutex, so reporting may go on meanwhile. The callbacks,
 * readers and providers handed out point back to their object, which has to outlive them.
 */
#include "engine/stems/service/tests/stem_test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "engine/stems/file_type.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::stems::testing {

fs::path workerProgram() { return test_folders::out() / "tso-stems"; }
fs::path fakeProgram() { return test_folders::tests() / "tso-stems-helper-fake"; }

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition comes before the clock, so it is tested at least once even with a time-out of
  // zero, and a condition that already holds returns without sleeping.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

ModelsFolder::ModelsFolder() {
  const fs::path models = test_folders::models();
  for (const auto& [from, to] : {std::pair<const char*, const char*>{"demucs_mask", "htdemucs.onnx"},
                                 {"demucs_mask", "htdemucs_fast.onnx"},
                                 {"mdx_vocals_gain0", "mdx_vocals.onnx"},
                                 {"mdx_instrumental_gain0", "mdx_instrumental.onnx"}}) {
    // copy_file throws when the source is missing or the target exists, so a missing network fails
    // the test in this constructor. The same mask network is copied twice, once for each Demucs
    // name.
    fs::copy_file(models / (std::string(from) + ".onnx"), folder_.file(to));
  }
}

FakeScript::FakeScript(const json& script) { rewrite(script); }

void FakeScript::rewrite(const json& script) const {
  // A null script is written as {} rather than as the text "null", so the file holds an object
  // even when a test has nothing to script.
  std::string text = (script.is_null() ? json::object() : script).dump();
  const std::string placeholder = "@gates/";
  const std::string folder = folder_.path().string() + "/";
  // Replacement works on the dumped text, so it reaches placeholders at any depth: "@gates/a"
  // becomes the folder's path followed by "/a". The search resumes where the path was put in, so
  // the path must not itself contain the placeholder or the loop would not end.
  for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
    text.replace(at, placeholder.size(), folder);
  }
  std::ofstream(folder_.file("script.json")) << text;
}

std::vector<std::string> FakeScript::arguments() const {
  return {"--script", folder_.file("script.json").string(), "--record", folder_.file("received.txt").string()};
}

std::vector<std::string> FakeScript::received() const {
  std::vector<std::string> lines;
  // If nothing has been recorded yet the file may not exist; the first getline then fails and the
  // list is empty, not an error. A last line without its newline is still returned.
  std::ifstream file(folder_.file("received.txt"));
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

std::vector<json> FakeScript::receivedJson() const {
  std::vector<json> values;
  for (const std::string& line : received()) values.push_back(json::parse(line));
  return values;
}

// The name must be the one the script has after "@gates/", since both lead to a file in this same
// folder.
void FakeScript::release(const std::string& name) const { std::ofstream(folder_.file(name)) << "go"; }

json stemsResult() {
  return {{"channels", 2},
          {"device", {{"name", "Fake"}, {"requested", "cpu"}, {"type", "CPU"}}},
          {"processTimeMs", 1500.0},
          {"sampleRate", 44100},
          {"speed", 2.0},
          {"stems", {"vocals", "bass", "drums", "other"}}};
}

// "{id}" is literal text, so the line is not valid JSON until an id takes its place. dump()
// without an indent adds no line breaks, which keeps the reply on one line.
std::string stemsReply() { return R"({"id":{id},"ok":true,"result":)" + stemsResult().dump() + "}"; }

ToneSource::ToneSource(std::int64_t frames) {
  // A negative count would turn into a huge size here and make resize throw, so frames must be
  // zero or more.
  left.resize(static_cast<std::size_t>(frames));
  right.resize(static_cast<std::size_t>(frames));
  for (std::int64_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / 44100.0;
    // The sum stays within 0.7 and the right channel within 0.4, so neither reaches full scale.
    // The channels have different tones, and the right starts near 0.118 where the left starts at
    // 0, so swapped channels give different samples.
    left[static_cast<std::size_t>(n)] = static_cast<float>(0.5 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 3100 * t));
    right[static_cast<std::size_t>(n)] = static_cast<float>(0.4 * std::sin(2 * M_PI * 330 * t + 0.3));
  }
}

StemSourceReader ToneSource::reader() const {
  // Captures this, so the source must stay alive and in place while the reader is used. With 10
  // frames, a read of 4 from -2 writes 0, 0, left[0], left[1]; reading outside the source still
  // counts as success.
  return [this](std::int64_t start, std::int64_t count, float* l, float* r) {
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t n = start + i;
      const bool inside = n >= 0 && n < frames();
      l[i] = inside ? left[static_cast<std::size_t>(n)] : 0.0f;
      r[i] = inside ? right[static_cast<std::size_t>(n)] : 0.0f;
    }
    return true;
  };
}

StemSourceProvider ToneSource::provider(const std::string& audioKey) const {
  // The key is copied but the source is not. An unknown key gives a default-made reader rather
  // than one that yields zeros.
  return [this, audioKey](const std::string& key) {
    return audioKey.empty() || key == audioKey ? reader() : StemSourceReader();
  };
}

std::function<void(const std::string&)> RecordingLog::callback() {
  // The returned function writes into this object from whichever thread calls it, so the log must
  // outlive whatever holds the function.
  return [this](const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  };
}

std::vector<std::string> RecordingLog::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool RecordingLog::contains(const std::string& line) const {
  std::lock_guard lock(mutex_);
  // Compares whole lines, while count() below looks only at how a line begins; an empty prefix
  // there counts every line.
  return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

std::size_t RecordingLog::count(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

void RecordingStemEvents::add(Call call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  // Waiters test their own condition again after each wake, so it is enough to announce that
  // something was added.
  changed_.notify_all();
}

void RecordingStemEvents::progress(const StemJob& job, const json& event) {
  // The values follow the order of Call's fields, and empty braces leave the unused ones at their
  // defaults. A new field in Call must be placed with all these lists in mind.
  add({"progress", job, event, {}, {}, {}, false});
}

void RecordingStemEvents::separated(const StemJob& job, const std::vector<std::int32_t>& segments, const json& result) {
  add({"separated", job, result, segments, {}, {}, false});
}

void RecordingStemEvents::failed(const StemJob& job, const std::string& code, const std::string& message) {
  add({"failed", job, {}, {}, code, message, false});
}

void RecordingStemEvents::segmentsReady(const std::string& audioKey, FileType type,
                                        const std::vector<std::int32_t>& segments) {
  // This event belongs to no single job, so a job is made up to carry the key and type. Its id and
  // range are defaults and mean nothing.
  StemJob job;
  job.audioKey = audioKey;
  job.fileType = type;
  add({"segmentsReady", job, {}, segments, {}, {}, false});
}

void RecordingStemEvents::availability(bool available, const std::string& reason) {
  // The reason is kept in the message field, where outcomes() looks for it.
  add({"availability", {}, {}, {}, {}, reason, available});
}

std::vector<RecordingStemEvents::Call> RecordingStemEvents::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> RecordingStemEvents::outcomes() const {
  std::vector<std::string> texts;
  // Works on a copy, so the texts are built without holding the mutex. Progress calls match no
  // branch and drop out; "availability false gone" and "availability true" show the form with and
  // without a reason.
  for (const Call& call : calls()) {
    if (call.what == "separated") texts.push_back("separated " + std::to_string(call.job.id));
    if (call.what == "failed") {
      texts.push_back("failed " + std::to_string(call.job.id) + " " + call.code + " " + call.message);
    }
    if (call.what == "availability") {
      texts.push_back(std::string("availability ") + (call.available ? "true" : "false") +
                      (call.message.empty() ? "" : " " + call.message));
    }
    if (call.what == "segmentsReady") {
      std::string text = "segmentsReady " + call.job.audioKey;
      for (const std::int32_t s : call.segments) text += " " + std::to_string(s);
      texts.push_back(text);
    }
  }
  return texts;
}

bool RecordingStemEvents::waitForEnded(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts from the recorder's construction, not from the start of the wait, so jobs that ended
  // earlier count too. To wait for one more job, pass the former total plus one.
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [](const Call& call) {
             return call.what == "separated" || call.what == "failed";
           })) >= count;
  });
}

std::string describe(const engine::StemJobInfo& job) {
  // A whole-track job reads, for example, "k stems 308700+308700 part 0/2 beat 44". The part is
  // printed from zero, and a beat of 0 is printed too, since only an unset beat is left out.
  std::string text = job.audioKey + " " + job.stemType + " " + std::to_string(job.startSample) + "+" +
                     std::to_string(job.length);
  if (job.blocking) text += " blocking";
  if (job.wholeTrack) text += " part " + std::to_string(job.part) + "/" + std::to_string(job.parts);
  if (job.mixBeat) text += " beat " + std::to_string(*job.mixBeat);
  return text;
}

void RecordingRelay::add(std::string report) {
  std::lock_guard lock(mutex_);
  reports_.push_back(std::move(report));
  changed_.notify_all();
}

void RecordingRelay::stemsProgress(const engine::StemJobInfo& job, double progress, double, const std::string&) {
  {
    // This scope ends before add() is called because add() locks the same mutex, which is not
    // recursive. Storing the job first means a test woken by the report already finds it in
    // progressJobs().
    std::lock_guard lock(mutex_);
    progressJobs_.push_back(job);
  }
  // std::to_string gives six decimals, so expected texts need "0.500000" for a half.
  add("progress " + describe(job) + " " + std::to_string(progress));
}

void RecordingRelay::stemsDone(const engine::StemJobInfo& job, const std::string& device) {
  add("done " + describe(job) + " on " + device);
}

void RecordingRelay::stemsFailed(const engine::StemJobInfo& job, const std::string& code, const std::string& message) {
  add("failed " + describe(job) + " " + code + ": " + message);
}

void RecordingRelay::stemsState(bool available, const std::string& reason) {
  add(std::string("state ") + (available ? "available" : "unavailable") + (reason.empty() ? "" : " " + reason));
}

void RecordingRelay::stemsPrepared(const engine::PreparedReport& report) {
  add("prepared " + report.id + " " + std::to_string(report.fromBeat) + "-" + std::to_string(report.toBeat) +
      " jobs " + std::to_string(report.jobs) + " failed " + std::to_string(report.failed));
}

void RecordingRelay::stemsSeparated(const engine::SeparatedReport& report) {
  add("separated " + report.audioKey + " " + report.stemType + " jobs " + std::to_string(report.jobs) + " failed " +
      std::to_string(report.failed) + (report.complete ? " complete" : " incomplete"));
}

void RecordingRelay::stemSegmentsReady(const std::string& audioKey, FileType type,
                                       const std::vector<std::int32_t>& segments) {
  std::string text = "ready " + audioKey + " " + std::string(fileTypeInfo(type).name);
  for (const std::int32_t s : segments) text += " " + std::to_string(s);
  add(text);
}

std::vector<std::string> RecordingRelay::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

std::vector<std::string> RecordingRelay::reports(const std::string& prefix) const {
  std::vector<std::string> matching;
  for (const std::string& report : reports()) {
    if (report.starts_with(prefix)) matching.push_back(report);
  }
  return matching;
}

std::vector<engine::StemJobInfo> RecordingRelay::progressJobs() const {
  std::lock_guard lock(mutex_);
  return progressJobs_;
}

bool RecordingRelay::waitFor(const std::string& prefix, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Earlier reports count as well, so waiting for a repeat of the same report needs a higher
  // count. A count of zero returns at once.
  return changed_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(reports_.begin(), reports_.end(), [&](const std::string& report) {
             return report.starts_with(prefix);
           })) >= count;
  });
}

void writeFloats(const fs::path& file, const std::vector<float>& values) {
  std::ofstream out(file, std::ios::binary);
  // Writes the bare floats in the machine's byte order, with no header or length; readFloats()
  // takes the length from the file's size.
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

std::vector<float> readFloats(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Bytes beyond the last whole float are ignored: 10 bytes give 2 values. A file that cannot be
  // opened gives an empty list, which largestDifference() reports as infinity against a list that
  // is not empty.
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

std::vector<std::vector<float>> oracle(const TempFolder& folder, const std::vector<OracleCase>& cases) {
  json input = json::array();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    json inputs = json::array();
    for (const fs::path& path : cases[i].inputs) inputs.push_back(path.string());
    // The index in the output's name ties a result to its case, so expected[i] below belongs to
    // cases[i].
    input.push_back({{"inputs", inputs},
                     {"first", cases[i].first},
                     {"frames", cases[i].frames},
                     {"output", folder.file("oracle-" + std::to_string(i)).string()}});
  }
  const fs::path request = folder.file("oracle.json");
  std::ofstream(request) << input.dump();
  const auto oracle = test_folders::source() / "engine/stems/service/tests/stem_oracle.py";
  const std::string command = std::string(TSO_PYTHON3) + " " + oracle.string() + " " + request.string();
  // Blocks until the script ends, so its outputs can be read right after. One run serves all the
  // cases, and a non-zero status throws before any output is read.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("numpy oracle failed: " + command);
  std::vector<std::vector<float>> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) expected.push_back(readFloats(folder.file("oracle-" + std::to_string(i))));
  return expected;
}

double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
  // Infinity exceeds every finite tolerance, so a wrong length fails the same comparison as wrong
  // samples. Two empty lists differ by 0.
  if (a.size() != b.size()) return std::numeric_limits<double>::infinity();
  double largest = 0;
  for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(static_cast<double>(a[i]) - b[i]));
  return largest;
}

std::set<std::string> ownSharedSegments() {
  // The process id keeps test processes running side by side from seeing each other's segments,
  // and the closing underscore keeps process 12 from matching names of process 123. The backslash
  // is an ordinary character in a Linux file name.
  const std::string prefix = "Local\\tso_s" + std::to_string(::getpid()) + "_";
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator("/dev/shm")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.insert(name);
  }
  return names;
}

}  // namespace tessaro::audio_engine::stems::testing
