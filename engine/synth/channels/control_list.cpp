/*
 * Builds a new list with its look-ups beside the current one, then swaps the two and returns the
 * old containers.
 */
#include "engine/synth/channels/control_list.h"

#include <atomic>
#include <utility>

namespace tessaro::audio_engine::synth {
namespace {

std::atomic<std::uint64_t> listGenerations{0};

}  // namespace

ControlList::Storage ControlList::assign(std::vector<ControlListEntry> newEntries) {
  generation = listGenerations.fetch_add(1, std::memory_order_relaxed) + 1;
  Storage made;
  made.entries = std::move(newEntries);
  made.byNumber.reserve(made.entries.size());
  made.byName.reserve(made.entries.size());
  made.numbers.reserve(made.entries.size());
  for (ControlListEntry& entry : made.entries) {
    if (made.byNumber.find(entry.number) == made.byNumber.end()) made.numbers.push_back(entry.number);
    // These pointers survive the later swap, because swapping vectors leaves their elements in
    // place. Copying or regrowing entries would leave them dangling.
    made.byNumber[entry.number] = &entry;
    made.byName[entry.name] = &entry;
  }
  entries.swap(made.entries);
  byNumber.swap(made.byNumber);
  byName.swap(made.byName);
  numbers.swap(made.numbers);
  return made;
}

}  // namespace tessaro::audio_engine::synth
