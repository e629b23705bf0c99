// Model outputs as the key and vocals modules read them: any shape (up to 7 dimensions, data shorter
// or longer than the shape says) and any float values. The key reader either names what it cannot
// read (non-finite values among them) or writes a result whose key is one of the 24 and whose frame
// list matches its count; the vocals reader either refuses the window or fills exactly its part of
// the curve; the phrases reader either refuses the outputs or gives segments inside its frames. The
// first byte modulo 3 picks the module (key, vocals, phrases).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <algorithm>
#include <string>

#include "analysis/ipc/exception.h"
#include "analysis/key/key_inference.h"
#include "analysis/key/key_module.h"
#include "analysis/vocals/vocals_module.h"
#include "analysis/ml/model_output_check.h"
#include "analysis/phrases/phrase_segments.h"
#include "analysis/phrases/phrases_inference.h"

namespace inference = tessaro::inference;
namespace ml = tessaro::inference::ml;

namespace {

// Hands out the outputs the bytes describe.
class BytesBackend final : public ml::InferenceBackend {
 public:
  explicit BytesBackend(ml::OutputMap outputs) : outputs_(std::move(outputs)) {}
  void load(const std::string&) override {}
  void run(const std::vector<ml::InputTensor>&, ml::OutputMap& outputs) override { outputs = outputs_; }
  std::string describe() const override { return "bytes"; }
  bool isLoaded() const override { return true; }

 private:
  ml::OutputMap outputs_;
};

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

int readVocals(const ml::OutputMap& outputs, int frames) {
  inference::vocals::VocalsParams params;
  params.windowFrames = 64;
  params.hopFrames = 40;
  params.contextFrames = 12;
  std::vector<float> curve(static_cast<std::size_t>(frames), -7.0f);
  for (int start = 0; start < frames; start += params.hopFrames) {
    try {
      inference::vocals::copyWindowOutput(outputs, params, start, curve);
    } catch (const std::runtime_error&) {
      return 0;
    }
    const std::size_t end = std::min<std::size_t>(curve.size(), static_cast<std::size_t>(start + params.hopFrames));
    for (std::size_t i = end; i < curve.size(); ++i) {
      if (curve[i] != -7.0f) std::abort();  // written past the window's part
    }
  }
  return 0;
}

int readPhrases(ml::OutputMap outputs, int frames) {
  namespace phrases = inference::phrases;
  BytesBackend backend(std::move(outputs));
  const phrases::FrameMatrix features(81, frames), sslm1(100, frames), sslm2(100, frames);
  bool cancelled = false;
  phrases::PhraseOutputs result;
  try {
    result = phrases::inferPhrases(backend, features, sslm1, sslm2, [](int) {}, [] { return false; }, cancelled);
    ml::checkModelOutput(result.boundaries, "phrases boundaries", 1e-4f);
    ml::checkModelOutput(result.labels, "phrases labels", 1e-4f);
  } catch (const inference::ModelOutputError&) {
    return 0;
  } catch (const std::out_of_range&) {
    return 0;
  }
  if (result.classes != 8 || result.frames < 0 || result.boundaries.size() != static_cast<std::size_t>(result.frames) ||
      result.labels.size() != static_cast<std::size_t>(result.frames) * 8) {
    std::abort();
  }
  const auto boundaries = phrases::pickBoundaries(result.boundaries.data(), result.frames, 20.0f, 6.0f, 16.0f, 8.0f, 0.2f);
  const auto segments =
      phrases::labelSegments(boundaries, result.labels.data(), result.frames, 8, phrases::phraseLabels(), 20);
  int end = 0;
  for (const auto& segment : segments) {
    if (segment.start != end || segment.end <= segment.start || segment.end > result.frames || segment.label.empty()) std::abort();
    end = segment.end;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const std::uint8_t head = in.byte();
  const int module = head % 3;
  const int frames = 1 + (head / 3) * 4;
  const int outputCount = in.byte() % 3;
  ml::OutputMap outputs;
  for (int o = 0; o < outputCount; ++o) {
    ml::OutputTensor tensor;
    tensor.rank = in.byte() % 7;
    for (int d = 0; d < tensor.rank; ++d) tensor.shape[static_cast<std::size_t>(d)] = in.byte() % 40;
    const std::size_t values = in.byte() * 4u;
    for (std::size_t v = 0; v < values && in.at + 4 <= in.size; ++v) {
      float value = 0.0f;
      std::memcpy(&value, in.data + in.at, 4);
      in.at += 4;
      tensor.data.push_back(value);
    }
    outputs.emplace("out" + std::to_string(o), std::move(tensor));
  }
  if (module == 1) return readVocals(outputs, frames);
  if (module == 2) {
    // The names the phrases module reads, for the first two outputs.
    ml::OutputMap named;
    int index = 0;
    for (auto& [name, tensor] : outputs) named.emplace(index++ == 0 ? "boundaries" : "labels", std::move(tensor));
    return readPhrases(std::move(named), frames);
  }
  BytesBackend backend(std::move(outputs));
  const std::vector<float> features(static_cast<std::size_t>(frames) * inference::key::kFeatureRows, 0.5f);
  inference::key::KeyInference result;
  try {
    result = inference::key::inferKey(backend, features, frames, [](int) {}, [] { return false; });
  } catch (const inference::ModelOutputError&) {
    return 0;
  }
  if (!result.error.empty()) {
    if (result.error != "unexpected model output" && result.error != "unexpected per-frame model output shape") std::abort();
    return 0;
  }
  if (result.pooled ? result.probabilities.size() != 24 : !result.rows.empty() && result.rows.front().size() != 24) std::abort();
  ml::StageTimer timer("Key", inference::Logger::Level::Error);
  const inference::key::KeyParams params;
  const std::string json = inference::key::keyResultJson(result, params, static_cast<std::size_t>(frames) * 512, false, timer);
  if (json.rfind("{\n  \"key\": \"", 0) != 0 || json.find("\"key\": \"\"") != std::string::npos) std::abort();
  if (!result.pooled && !result.rows.empty() &&
      json.find("\"frameCount\": " + std::to_string(result.rows.size()) + ",") == std::string::npos) {
    std::abort();
  }
  return 0;
}
