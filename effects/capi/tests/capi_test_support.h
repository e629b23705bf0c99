#pragma once
// What the tests of the C entry table share: libfxrack_c.so loaded by its full path as another
// module loads it, its entries by index, blocks of audio, temporary folders, plug-in descriptions
// of the test bundles and the callbacks that keep what the table reports.
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>

#include "effects/capi/tso_ie_full_abi.h"
#include "testing/paths/test_folders.h"

namespace capi_test {

class Library {
 public:
  Library() {
    const std::string path = std::string(std::getenv("TSO_OUT_DIR")) + "/libfxrack_c.so";
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    getAbi = reinterpret_cast<const TsoIeFullAbi* (*)()>(::dlsym(handle, "tsoIeGetFullAbi"));
    getSize = reinterpret_cast<std::uint32_t (*)()>(::dlsym(handle, "tsoIeGetFullAbiSize"));
  }
  void* handle = nullptr;
  const TsoIeFullAbi* (*getAbi)() = nullptr;
  std::uint32_t (*getSize)() = nullptr;
};

inline Library& library() {
  static Library loaded;
  return loaded;
}

template <typename Function>
Function slot(int index) {
  return reinterpret_cast<Function>(library().getAbi()->entries[index]);
}

class TempFolder {
 public:
  TempFolder()
      : file(juce::File::getSpecialLocation(juce::File::tempDirectory)
                 .getChildFile("tso-capi-" + juce::String(juce::Random::getSystemRandom().nextInt64()))) {
    file.createDirectory();
  }
  ~TempFolder() { file.deleteRecursively(); }
  const juce::File file;
};

struct Block {
  explicit Block(float scale = 1.0f) : left(2048), right(2048) {
    for (int i = 0; i < 2048; ++i) {
      left[std::size_t(i)] = scale * 0.1f * std::sin(float(i) * 0.03f);
      right[std::size_t(i)] = scale * 0.1f * std::cos(float(i) * 0.02f);
    }
  }
  std::vector<float> left;
  std::vector<float> right;
};

inline TsoIeFullLaneJob jobFor(int lane, Block& block) {
  TsoIeFullLaneJob job{};
  job.lane = lane;
  job.left = block.left.data();
  job.right = block.right.data();
  job.audioPlayhead.bpm = 120.0;
  return job;
}

inline void keepText(void* context, const char* text) { *static_cast<std::string*>(context) = text; }

inline std::string program() { return std::string(std::getenv("TSO_OUT_DIR")) + "/Tessaro Plugin Host"; }

inline std::string bundle(const char* name) { return ((test_folders::tests() / "vst3") / name).string(); }

// A description the caller knows only by name, with the saved description pointing at the bundle.
struct Wanted {
  explicit Wanted(const char* name) {
    juce::PluginDescription saved;
    saved.name = name;
    saved.pluginFormatName = "VST3";
    saved.fileOrIdentifier = juce::String(bundle((std::string(name) + ".vst3").c_str()));
    xml = saved.createXml()->toString().toStdString();
    record.name = name;
    record.formatName = "VST3";
    record.isEffect = 1;
    record.savedDescription = xml.c_str();
  }
  std::string xml;
  TsoIeFullPluginDescription record{};
};

struct Completions {
  std::vector<std::pair<std::uint32_t, std::string>> seen;
};

inline void keepCompletion(void* context, std::uint32_t ticket, const char* text) {
  static_cast<Completions*>(context)->seen.emplace_back(ticket, text);
}

inline void keepEvent(void* context, const char* text) { static_cast<std::vector<std::string>*>(context)->push_back(text); }

}  // namespace capi_test
