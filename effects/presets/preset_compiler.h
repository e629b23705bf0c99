#pragma once
// Compiling a tsofx preset into a rack: the document is read, every module is made through the module
// registry, node parameters and assets are applied, controls and modulators are created and every
// mapping is attached to its target. Whatever the preset gets wrong is found here, before the rack
// processes audio, and reported as one "path: message" text. Nodes that cannot change the sound are
// left out of the compiled graph.
#include <cstddef>
#include <memory>
#include <set>
#include <string>

#include "effects/presets/asset_loader.h"
#include "effects/presets/preset_spec.h"
#include "effects/rack/rack.h"

namespace tso {

struct RackBuildResult {
  std::unique_ptr<Rack> rack;  // empty when reading or compiling failed
  std::string error;           // path + ": " + message, or the message alone
  std::string path;
  std::string message;
};

struct PresetParseResult {
  bool ok = false;
  std::string error;
  std::string path;
  std::string message;
  PresetSpec spec;
};

// What one preset may cost the lane that runs it: every module node processes every block and
// holds its own buffers, and every asset is decoded into memory for its node. The document's own
// limit (256 nodes) would let a preset take longer than a block lasts and gigabytes of memory.
inline constexpr std::size_t kMaxPresetModules = 32;
inline constexpr std::size_t kMaxPresetAssetBytes = std::size_t(64) << 20;

struct CompileContext {
  std::set<std::string> mappedNodeIds;
  const AssetResolver* assetResolver = nullptr;
  std::size_t modules = 0;
  std::size_t assetBytes = 0;
};

// Never lets a standard exception escape; the rack it returns is unprepared.
RackBuildResult compilePreset(const char* data, std::size_t size, const AssetResolver& resolver);
PresetParseResult tryParsePreset(const char* data, std::size_t size);
RackBuildResult buildRack(const PresetSpec& spec, const AssetResolver& resolver);
// Throws detail::PresetError with the path and message of the first compile failure.
std::unique_ptr<Rack> compileRack(const PresetSpec& spec, const AssetResolver& resolver);

// A text of the form "path: message" split in two when the part before ": " is a path (no blank).
void splitErrorText(const std::string& text, std::string& path, std::string& message);

}  // namespace tso
