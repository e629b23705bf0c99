// The project's multi-effects in play order, preset files found by their canonical names in a
// presets folder made here, and the multi-effect library's path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "engine/export/effects/multi_effect_presets.h"
#include "engine/model/records/project_record.h"

namespace tessaro::audio_engine::exporter {
namespace {

namespace fs = std::filesystem;

// Holds a presets tree under the system's temporary folder for one test. The random number in the
// name keeps runs apart, and the destructor deletes the whole tree through the error_code
// overload, so a failed removal cannot throw out of a destructor.
class Assets {
 public:
  Assets() : root(fs::temp_directory_path() / ("tso-assets-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(root / "presets");
  }
  ~Assets() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  // Makes the category folder on demand, so a test can add files in whatever order it likes. The
  // bytes are written in binary and come back unchanged when a preset is compared.
  void add(const std::string& category, const std::string& file, const std::string& bytes) {
    fs::create_directories(root / "presets" / category);
    std::ofstream(root / "presets" / category / file, std::ios::binary) << bytes;
  }
  const fs::path root;
};

model::MultiEffect record(const std::string& name, std::vector<model::EffectChannel> uses) {
  model::MultiEffect effect;
  effect.name = name;
  effect.channelList = std::move(uses);
  return effect;
}

// The class is the first sort key and the project's order the second. The match is case-sensitive:
// "filter_" is class 0, but "Filter_" and "Echo" fall to class 2 with everything unmatched.
TEST(MultiEffectPresetsTest, FiltersComeFirstThenTheEchoesInTheProjectsOrder) {
  EXPECT_EQ(effectClass("filter_"), 0);
  EXPECT_EQ(effectClass("Filter_"), 2);
  EXPECT_EQ(effectClass("djm_pingpong"), 1);
  EXPECT_EQ(effectClass("my delay"), 1);
  EXPECT_EQ(effectClass("Echo"), 2);
  model::ProjectSettings project;
  project.multiEffectList = {
      record("reverb", {{1, "r1", ""}}),
      record("echo", {{1, "e1", ""}, {2, "e2", ""}}),
      record("filter_", {{1, "f1", ""}, {-1, "f2", ""}, {3, "", ""}}),
      record("crusher", {{4, "c1", ""}}),
  };
  // Of filter_'s three channels only the first is listed: one has channel -1 and one an empty
  // second field. Echo moves ahead of reverb by its class, while reverb and crusher share class 2
  // and keep their places in the project.
  EXPECT_EQ(multiEffectList(project),
            (std::vector<MultiEffectUse>{{1, "filter_"}, {1, "echo"}, {2, "echo"}, {1, "reverb"}, {4, "crusher"}}));
}

TEST(MultiEffectPresetsTest, PresetsAreFoundByTheirCanonicalNames) {
  struct Case {
    std::string file, category, name;
  };
  // Names lose their surrounding white space and are lowercased in ASCII only, so É stays as it
  // is. The DJM Effects category also puts djm_ in front and drops a .multipass ending;
  // "multipass" without the dot is kept.
  const Case names[] = {
      {"Echo Out.multipass", "DJM Effects", "djm_echo out"},
      {"Echo Out.multipass", "Other", "echo out.multipass"},
      {"  Wide Room  \t", "Other", "wide room"},
      {"X.MULTIPASS", "DJM Effects", "djm_x"},
      {".multipass", "DJM Effects", "djm_"},
      {"multipass", "DJM Effects", "djm_multipass"},
      {" \r\n", "Other", ""},
      {"ÉCHO", "Other", "Écho"},
  };
  for (const Case& c : names) EXPECT_EQ(canonicalPresetName(c.file, c.category), c.name) << c.file;

  Assets assets;
  // Both files come to the canonical name shared.preset. B is written first, yet A's bytes are
  // expected, so the order of creation must not decide.
  assets.add("B", "shared.preset", "from B");
  assets.add("A", "Shared.preset", "from A");
  assets.add("DJM Effects", "Echo Out.multipass", "djm echo");
  // A folder inside a category must not disturb the search for files.
  fs::create_directories(assets.root / "presets" / "A" / "deeper");
  EXPECT_EQ(multiEffectPreset(assets.root, "shared.preset"), "from A");
  EXPECT_EQ(multiEffectPreset(assets.root, "djm_echo out"), "djm echo");
  try {
    // The same file was found as djm_echo out just above; its plain lowercased name does not lead
    // to it, because the category is part of the canonical name.
    multiEffectPreset(assets.root, "echo out.multipass");
    ADD_FAILURE() << "found";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "no multi-effect preset 'echo out.multipass' in " + (assets.root / "presets").string());
  }

  EXPECT_EQ(multiEffectLibraryPath(assets.root), assets.root);
  // The existence of the core folder alone switches the result. No library file is made in it, so
  // the path comes back without the file being there.
  fs::create_directories(assets.root / "core");
  EXPECT_EQ(multiEffectLibraryPath(assets.root), assets.root / "core" / "win" / "core.core_64");
}

}  // namespace
}  // namespace tessaro::audio_engine::exporter
