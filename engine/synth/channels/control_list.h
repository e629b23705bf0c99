#pragma once
// A channel's control list: the controls it names, with their defaults. Reassigning it takes a
// new generation from one process-wide counter, so readers notice a new list, and hands back what
// the list held, so that its caller chooses the thread that frees it.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessaro::audio_engine::synth {

struct ControlListEntry {
  std::string name;  // a path of components separated by '/'
  std::uint32_t number = 0;
  double value = 0.0;  // the control's default
  // 1: a hosted plug-in's parameter ("vst" group), 2: a multi-effect parameter ("fx" group),
  // 0: anything else.
  std::int32_t isEffect = 0;
  std::uint8_t flags = 0;  // 1: the control acts only while overridden
};

class ControlList {
 public:
  // The containers of a list, as a replaced list hands them back.
  struct Storage {
    std::vector<ControlListEntry> entries;
    std::unordered_map<std::uint32_t, ControlListEntry*> byNumber;
    std::unordered_map<std::string, ControlListEntry*> byName;
    std::vector<std::uint32_t> numbers;
  };

  ControlList() = default;
  ControlList(const ControlList&) = delete;
  ControlList& operator=(const ControlList&) = delete;

  // Replaces the entries and their look-ups and returns the ones replaced. Nothing of the list is
  // freed here: the new look-ups are sized before they are filled, so they never regrow.
  Storage assign(std::vector<ControlListEntry> entries);

  std::vector<ControlListEntry> entries;
  std::unordered_map<std::uint32_t, ControlListEntry*> byNumber;  // the last entry of each number
  std::unordered_map<std::string, ControlListEntry*> byName;     // the last entry of each name
  std::vector<std::uint32_t> numbers;                            // in the order first seen
  std::uint64_t generation = 0;
};

}  // namespace tessaro::audio_engine::synth
