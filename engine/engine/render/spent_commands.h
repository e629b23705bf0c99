#pragma once
// Where the render thread puts the render commands it is done with during a play, with what their
// payloads still own (cache keys, sample planes, notes' records, control updates, tasks, replaced
// control tables with the channels' control lists they replaced), so that they are freed
// elsewhere: a ring with one producer (the render thread) and one consumer (the thread that drains
// the return rings). Its slots are made at construction, so keeping a command moves it in without
// allocating or freeing.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <type_traits>

#include "engine/engine/render/render_command.h"

namespace tessaro::audio_engine::engine {

class SpentCommands {
 public:
  static constexpr std::size_t kSlots = 4097;

  SpentCommands();
  SpentCommands(const SpentCommands&) = delete;
  SpentCommands& operator=(const SpentCommands&) = delete;

  // Render thread: moves the command in; false when the ring is full (the command stays).
  bool keep(RenderCommand& command) noexcept;
  // The consumer: destroys every command kept, in the order kept.
  void drain() noexcept;

 private:
  static_assert(std::is_nothrow_move_constructible_v<RenderCommand>);
  struct Slot {
    std::optional<RenderCommand> command;
    std::atomic<bool> filled{false};
  };

  std::unique_ptr<Slot[]> slots_;
  std::size_t write_ = 0;  // render thread
  std::size_t read_ = 0;   // consumer
};

}  // namespace tessaro::audio_engine::engine
