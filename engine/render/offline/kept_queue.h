#pragma once
// A first-in first-out queue over a vector whose start moves: taking from the front frees nothing,
// so the render thread may trim it block to block; the taken room is reused before the vector grows.

#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace tessaro::audio_engine::render {

template <typename T>
class KeptQueue {
 public:
  using const_iterator = typename std::vector<T>::const_iterator;

  bool empty() const { return start_ == items_.size(); }
  std::size_t size() const { return items_.size() - start_; }
  T& operator[](std::size_t i) { return items_[start_ + i]; }
  const T& operator[](std::size_t i) const { return items_[start_ + i]; }
  T& front() { return items_[start_]; }
  const T& front() const { return items_[start_]; }
  T& back() { return items_.back(); }
  const T& back() const { return items_.back(); }
  const_iterator begin() const { return items_.begin() + static_cast<std::ptrdiff_t>(start_); }
  const_iterator end() const { return items_.end(); }

  template <typename... Args>
  void emplace_back(Args&&... args) {
    // The room taken from the front is reused first: moving the live items down frees nothing.
    if (items_.size() == items_.capacity() && start_ > 0) {
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(start_));
      start_ = 0;
    }
    items_.emplace_back(std::forward<Args>(args)...);
  }
  void push_back(const T& item) { emplace_back(item); }
  void pop_front() {
    if (++start_ == items_.size()) clear();
  }
  void pop_back() {
    items_.pop_back();
    if (start_ > items_.size()) start_ = items_.size();
  }
  void reserve(std::size_t room) { items_.reserve(room); }
  // Keeps the room.
  void clear() {
    items_.clear();
    start_ = 0;
  }

 private:
  std::vector<T> items_;
  std::size_t start_ = 0;
};

}  // namespace tessaro::audio_engine::render
