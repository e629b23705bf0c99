#pragma once
// The real effects library (build/out/libfxrack_c.so) and the shims over its table
// (testing/fxrack-shim) as the engine's tests load them: by their full paths, in a process whose
// HOME is a temporary folder, so that the library's plug-in list and settings land there.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "effects/capi/tso_ie_full_abi.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::effects::testing {

inline std::string outDir() {
  const char* out = std::getenv("TSO_OUT_DIR");
  return out != nullptr ? out : "build/out";
}

inline std::string realLibrary() { return std::filesystem::absolute(outDir() + "/libfxrack_c.so").string(); }

inline std::string pluginHostProgram() { return std::filesystem::absolute(outDir() + "/Tessaro Plugin Host").string(); }

// A shim over the library's table, by its file name in testing/fxrack-shim's build folder.
inline std::string shimPath(const std::string& name) { return (test_folders::tests() / "fxrack-shim" / name).string(); }

// Sets what a shim answers from now on: its table's version, the length its size export gives and
// the entries it clears.
inline bool configureShim(const std::string& shim, std::uint32_t version, std::uint32_t length,
                          const std::vector<std::int32_t>& cleared = {}, bool nullTable = false) {
  void* handle = ::dlopen(shim.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return false;
  using Configure = bool (*)(const char*, std::uint32_t, std::uint32_t, const std::int32_t*, std::int32_t, bool);
  auto configure = reinterpret_cast<Configure>(::dlsym(handle, "tsoShimConfigure"));
  return configure != nullptr && configure(realLibrary().c_str(), version, length, cleared.data(),
                                           static_cast<std::int32_t>(cleared.size()), nullTable);
}

// One of a shim's own exports (testing/fxrack-shim), none when the shim or the export is missing.
template <class Fn>
Fn shimExport(const std::string& shim, const char* name) {
  void* handle = ::dlopen(shim.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle != nullptr ? reinterpret_cast<Fn>(::dlsym(handle, name)) : nullptr;
}

// The XML description by which the library finds a test bundle that is not in its list.
inline std::string bundleXml(const std::string& name) {
  const std::string file = ((test_folders::tests() / "vst3") / (name + ".vst3")).string();
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PLUGIN name=\"" + name +
         "\" format=\"VST3\" category=\"\" manufacturer=\"\" version=\"\" file=\"" + file +
         "\" uniqueId=\"0\" isInstrument=\"0\" numInputs=\"2\" numOutputs=\"2\"/>\n";
}

}  // namespace tessaro::audio_engine::effects::testing
