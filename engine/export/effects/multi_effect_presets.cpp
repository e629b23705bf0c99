/*
 * Turns a project's multi-effect records into an ordered list of channel uses and finds the preset
 * text for an effect name in the assets folder. Presets are matched by canonical name, built from
 * the file name and its category folder, so a caller must pass the name in that form. Folders and
 * files are visited in sorted order, which makes the choice repeatable when two files share a
 * name.
 */
#include "engine/export/effects/multi_effect_presets.h"

#include <algorithm>
#include <regex>
#include <stdexcept>
#include <system_error>

#include "engine/core/system/files.h"
#include "engine/model/records/project_record.h"

namespace tessaro::audio_engine::exporter {
namespace {

constexpr std::string_view kDjmCategory = "DJM Effects";
constexpr std::string_view kMultipass = ".multipass";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Names sort as the platform lists them: by UTF-16 code units. A name that is not UTF-8 sorts by
// its bytes, so that one odd file does not hide the others.
std::u16string sortKey(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  try {
    return core::widen(name);
  } catch (const std::system_error&) {
    return std::u16string(name.begin(), name.end());
  }
}

// Lists the direct children only, either folders or regular files. The directory iterator promises
// no order, hence the sort, and it throws if the folder cannot be opened.
std::vector<std::filesystem::path> sortedEntries(const std::filesystem::path& folder, bool folders) {
  std::vector<std::filesystem::path> entries;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder)) {
    if (folders ? entry.is_directory() : entry.is_regular_file()) entries.push_back(entry.path());
  }
  std::sort(entries.begin(), entries.end(), [](const std::filesystem::path& a, const std::filesystem::path& b) {
    return sortKey(a) < sortKey(b);
  });
  return entries;
}

}  // namespace

// Ranks effects for sorting: "filter_" as the whole name gives 0, a name containing one of the
// echo words gives 1, the rest 2. So "djm_echo" is 1 and "filter_low" is 2. The match is
// case-sensitive.
std::int32_t effectClass(const std::string& name) {
  if (name == "filter_") return 0;
  static const std::regex echoes("echo|delay|pingpong|spiral|helix");
  return std::regex_search(name, echoes) ? 1 : 2;
}

std::vector<MultiEffectUse> multiEffectList(const model::ProjectSettings& project) {
  std::vector<const model::MultiEffect*> records;
  for (const model::MultiEffect& record : project.multiEffectList) records.push_back(&record);
  // The stable sort keeps project order within a class: reverb, echo, filter_, delay becomes
  // filter_, echo, delay, reverb.
  std::stable_sort(records.begin(), records.end(), [](const model::MultiEffect* a, const model::MultiEffect* b) {
    return effectClass(a->name) < effectClass(b->name);
  });
  std::vector<MultiEffectUse> uses;
  for (const model::MultiEffect* record : records) {
    for (const model::EffectChannel& use : record->channelList) {
      if (use.channelNr >= 0 && !use.instanceId.empty()) uses.push_back({use.channelNr, record->name});
    }
  }
  return uses;
}

std::map<std::string, std::string> multiEffectNames(const model::ProjectSettings& project) {
  std::map<std::string, std::string> names;
  for (const model::MultiEffect& record : project.multiEffectList) {
    // With a repeated id the first record wins, because emplace does not overwrite.
    if (!record.id.empty()) names.emplace(record.id, record.name);
  }
  return names;
}

// Lowercases ASCII letters, trims blanks and, in the DJM category alone, swaps the extension for a
// prefix: " Echo.multipass" becomes "djm_echo" there but "echo.multipass" elsewhere.
std::string canonicalPresetName(std::string_view fileName, std::string_view category) {
  std::string name(fileName);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto first = std::find_if_not(name.begin(), name.end(), isBlank);
  const auto last = std::find_if_not(name.rbegin(), name.rend(), isBlank).base();
  // A name of blanks only puts first at the end and last at the beginning, so the test yields an
  // empty name instead of an invalid range.
  name = first < last ? std::string(first, last) : std::string();
  if (category == kDjmCategory) {
    // The suffix has 10 characters; without the length test a shorter name would wrap the
    // subtraction and make compare throw.
    if (name.size() >= 10 && name.compare(name.size() - kMultipass.size(), kMultipass.size(), kMultipass) == 0) {
      name.resize(name.size() - kMultipass.size());
    }
    name = "djm_" + name;
  }
  return name;
}

std::string multiEffectPreset(const std::filesystem::path& assets, const std::string& name) {
  const std::filesystem::path presets = assets / "presets";
  for (const std::filesystem::path& category : sortedEntries(presets, true)) {
    const std::string categoryName = category.filename().string();
    for (const std::filesystem::path& file : sortedEntries(category, false)) {
      // The first match ends the search, so an earlier category hides the same name in a later
      // one.
      if (canonicalPresetName(file.filename().string(), categoryName) == name) return core::readFile(file);
    }
  }
  throw std::runtime_error("no multi-effect preset '" + name + "' in " + presets.string());
}

std::filesystem::path multiEffectLibraryPath(const std::filesystem::path& assets) {
  const std::filesystem::path core = assets / "core";
  std::error_code error;
  // The overload with an error code answers false for a missing folder instead of throwing, and
  // the assets folder itself is then returned.
  if (std::filesystem::is_directory(core, error)) return core / "win" / "core.core_64";
  return assets;
}

}  // namespace tessaro::audio_engine::exporter
