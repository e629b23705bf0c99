#pragma once
// A growable sequence stored in fixed-size blocks: one writer appends, other threads read what is
// already published without locks. Elements never move: growth adds a block or, rarely, a larger
// list of block handles; every list ever published stays alive until the buffer is destroyed, so a
// list a reader loaded stays valid.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace Vesk {

template <typename T>
class BlockBuffer {
 public:
  struct Block {
    std::vector<T> items;
    std::int32_t capacity = 0;
    std::atomic<std::int32_t> count{0};
  };
  using BlockList = std::vector<std::shared_ptr<Block>>;

  explicit BlockBuffer(std::int32_t blockSize) : blockSize_(blockSize) {
    auto list = std::make_shared<BlockList>();
    list->reserve(1);
    current_.store(list.get());
    retired_.push_back(std::move(list));
  }
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;

  // Writer: appends one empty block.
  void addBlock() {
    auto block = std::make_shared<Block>();
    block->items.reserve(static_cast<std::size_t>(blockSize_));
    block->capacity = blockSize_;
    BlockList* list = current_.load();
    if (list->capacity() < list->size() + 1) {
      auto grown = std::make_shared<BlockList>();
      grown->reserve(2 * list->capacity() + 8);
      grown->assign(list->begin(), list->end());
      list = grown.get();
      retired_.push_back(std::move(grown));
      current_.exchange(list);
    }
    list->push_back(std::move(block));
    generation_.fetch_add(1);
  }

  // Writer: appends default elements up to target.
  void growTo(std::int32_t target) {
    if (current_.load()->empty()) addBlock();
    std::int32_t remaining = target - size_.load();
    while (remaining > 0) {
      Block& last = *current_.load()->back();
      const auto free = last.capacity - static_cast<std::int32_t>(last.items.size());
      if (free > 0) {
        const std::int32_t added = std::min(free, remaining);
        last.items.resize(last.items.size() + static_cast<std::size_t>(added));
        last.count.exchange(static_cast<std::int32_t>(last.items.size()));
        remaining -= added;
      } else {
        addBlock();
      }
    }
    if (target > size_.load()) size_.exchange(target);
  }

  std::int32_t size() const { return size_.load(); }
  std::int32_t blockSize() const noexcept { return blockSize_; }
  std::int32_t generation() const { return generation_.load(); }
  // The current list; valid for the buffer's lifetime.
  const BlockList* blocks() const { return current_.load(); }

  // Element i < size(), through the current list.
  T& at(std::int32_t i) { return (*current_.load())[static_cast<std::size_t>(i / blockSize_)]->items[static_cast<std::size_t>(i % blockSize_)]; }
  const T& at(std::int32_t i) const {
    return (*current_.load())[static_cast<std::size_t>(i / blockSize_)]->items[static_cast<std::size_t>(i % blockSize_)];
  }

 private:
  std::atomic<std::int32_t> generation_{0};
  std::atomic<BlockList*> current_{nullptr};
  std::deque<std::shared_ptr<BlockList>> retired_;
  std::int32_t blockSize_;
  std::atomic<std::int32_t> size_{0};
};

}  // namespace Vesk
