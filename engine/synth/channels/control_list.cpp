#include "engine/synth/channels/control_list.h"

#include <atomic>
#include <utility>

namespace tessaro::audio_engine::synth {
namespace {

std::atomic<std::uint64_t> listGenerations{0};

}  // namespace

void ControlList::assign(std::vector<ControlListEntry> newEntries) {
  generation = listGenerations.fetch_add(1, std::memory_order_relaxed) + 1;
  entries = std::move(newEntries);
  byNumber.clear();
  byName.clear();
  numbers.clear();
  for (ControlListEntry& entry : entries) {
    if (byNumber.find(entry.number) == byNumber.end()) numbers.push_back(entry.number);
    byNumber[entry.number] = &entry;
    byName[entry.name] = &entry;
  }
}

}  // namespace tessaro::audio_engine::synth
