#pragma once
// What a render thread lets go of while it renders: the notes a cut drops, the sources their ends
// release, and the storage of lists that outgrew the room they were given. Each thing goes to the
// owner's sink, which frees it on another thread; without a sink it is freed where it is let go
// of. Handing a thing over allocates its holder and frees nothing.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessaro::audio_engine::synth {

class Discarded {
 public:
  virtual ~Discarded() = default;
};

template <typename Thing>
class DiscardedThing final : public Discarded {
 public:
  explicit DiscardedThing(Thing&& thing) : thing_(std::move(thing)) {}

 private:
  Thing thing_;
};

using DiscardSink = std::function<void(std::unique_ptr<Discarded>)>;

template <typename Thing>
void discard(const DiscardSink& sink, Thing thing) {
  if (sink) sink(std::make_unique<DiscardedThing<Thing>>(std::move(thing)));
}

// The room a list gets when it is first made, so that the lists of a render rarely grow again.
inline constexpr std::size_t kFirstRoom = 16;

// Makes room for `wanted` elements in `list` without freeing here: a list short of room moves into
// storage of at least twice its room, and its old storage is discarded.
template <typename Element>
void growKeeping(std::vector<Element>& list, std::size_t wanted, const DiscardSink& sink) {
  if (wanted <= list.capacity()) return;
  // Storage that was never made has nothing to free.
  if (list.capacity() == 0) {
    list.reserve(std::max(wanted, kFirstRoom));
    return;
  }
  std::vector<Element> larger;
  larger.reserve(std::max(wanted, 2 * list.capacity()));
  std::move(list.begin(), list.end(), std::back_inserter(larger));
  list.swap(larger);
  discard(sink, std::move(larger));
}

}  // namespace tessaro::audio_engine::synth
