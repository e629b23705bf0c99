/*
 * Serves converted audio from a short list of fixed-size windows shared by readers and one worker
 * thread. A reader that misses a window queues it in wanted_ and sleeps; the worker converts it
 * without the lock, puts it at the front and wakes everyone. After each window found, the reader
 * also names the following one in ahead_, which the worker takes only when nobody waits. The mutex
 * guards the window list, both requests and the stop flag, and one condition variable carries
 * signals in both directions, hence notify_all throughout.
 */
#include "engine/cache/exports/converted_frames.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "engine/core/threads/thread_names.h"
#include "engine/core/trace/trace_scope.h"

namespace tessaro::audio_engine::render::detail {

// The thread is the last member declared, so it starts only once everything that work uses has
// been constructed.
ConvertedFrames::ConvertedFrames(std::unique_ptr<codec::ConvertedPcm> pcm, std::string name, Hold hold,
                                 std::shared_ptr<InPlaceReads> statistics)
    : frames_(pcm->frames()),
      name_(std::move(name)),
      hold_(std::move(hold)),
      statistics_(std::move(statistics)),
      pcm_(std::move(pcm)),
      thread_([this] { work(); }) {}

ConvertedFrames::~ConvertedFrames() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the worker cannot check the flag, miss the notification and then
    // sleep forever.
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

const ConvertedFrames::Window* ConvertedFrames::held(std::int64_t first) const {
  const auto found = std::find_if(windows_.begin(), windows_.end(), [first](const Window& w) { return w.first == first; });
  if (found == windows_.end()) return nullptr;
  // Moves the match to the front and keeps the order of the rest: A, B, C becomes C, A, B when C
  // is found. The pointer returned is good only until the list next changes.
  std::rotate(windows_.begin(), found, found + 1);
  return &windows_.front();
}

ConvertedFrames::Window ConvertedFrames::convert(std::int64_t first) const {
  core::trace::Scope scope("convert window", "frame", first);
  Window window;
  window.first = first;
  // The last window is shorter: with 100000 frames, the one from 65536 holds 34464.
  const auto frames = static_cast<std::size_t>(std::min(kWindowFrames, frames_ - first));
  try {
    std::vector<std::vector<float>> planes = pcm_->convert(first, kWindowFrames);
    nonFinite_.store(pcm_->nonFiniteSamples());
    if (planes[0].size() < frames) {
      // The file lost its end since it was opened: what is missing reads as silence.
      statistics_->recordFailure("cannot decode " + name_ + ": its audio ends at frame " +
                                 std::to_string(first + static_cast<std::int64_t>(planes[0].size())) +
                                 ", before its length of " + std::to_string(frames_) + " frames");
      for (std::vector<float>& plane : planes) plane.resize(frames, 0.0f);
    }
    window.left = hold_(std::move(planes[0]));
    // A mono source plays its one channel on both sides; channels after the second are dropped.
    window.right = planes.size() == 1 ? window.left : hold_(std::move(planes[1]));
  } catch (const std::exception& error) {
    // A failure still yields a full silent window, so waiting readers are released and no
    // exception leaves the thread.
    statistics_->recordFailure("cannot decode " + name_ + ": " + error.what());
    window.left = std::make_shared<const std::vector<float>>(frames, 0.0f);
    window.right = window.left;
  }
  return window;
}

void ConvertedFrames::work() {
  core::setThreadName("tso.decode.cv");
  std::unique_lock lock(mutex_);
  while (!stop_) {
    std::int64_t first = -1;
    if (!wanted_.empty()) {
      first = wanted_.front();
      wanted_.pop_front();
    } else if (ahead_ >= 0) {
      first = std::exchange(ahead_, -1);
    } else {
      changed_.wait(lock);
      continue;
    }
    // A reader may ask for a window while it is being converted, after it has left the queue; this
    // drops that second request.
    if (held(first) != nullptr) continue;
    lock.unlock();
    Window window = convert(first);
    lock.lock();
    windows_.push_front(std::move(window));
    // Dropping the least recently used window does not disturb a reader still copying from it, as
    // the reader shares ownership of the planes.
    if (windows_.size() > kKeptWindows) windows_.pop_back();
    changed_.notify_all();
  }
}

void ConvertedFrames::read(std::int64_t first, std::int64_t count, float* left, float* right) const {
  const auto started = std::chrono::steady_clock::now();
  const std::int64_t begin = std::max<std::int64_t>(first, 0);
  const std::int64_t end = std::min(first + count, frames_);
  // Each pass copies the part within one window. Reading 1000 frames from 65000 takes 536 from
  // window 0 at offset 65000, then 464 from window 65536 at offset 0.
  for (std::int64_t at = begin; at < end;) {
    const std::int64_t windowFirst = at / kWindowFrames * kWindowFrames;
    SharedPlane windowLeft;
    SharedPlane windowRight;
    {
      std::unique_lock lock(mutex_);
      const Window* window = held(windowFirst);
      while (window == nullptr) {
        if (std::find(wanted_.begin(), wanted_.end(), windowFirst) == wanted_.end()) wanted_.push_back(windowFirst);
        changed_.notify_all();
        changed_.wait(lock);
        window = held(windowFirst);
      }
      // Taking shared ownership under the lock lets the copying below run without it.
      windowLeft = window->left;
      windowRight = window->right;
      const std::int64_t next = windowFirst + kWindowFrames;
      const bool nextHeld =
          std::any_of(windows_.begin(), windows_.end(), [next](const Window& w) { return w.first == next; });
      if (next < frames_ && !nextHeld && ahead_ != next) {
        ahead_ = next;
        changed_.notify_all();
      }
    }
    const std::int64_t offset = at - windowFirst;
    const std::int64_t n = std::min(end - at, static_cast<std::int64_t>(windowLeft->size()) - offset);
    // A plane shorter than expected ends the read here; without this the loop would never advance.
    if (n <= 0) break;
    std::copy_n(windowLeft->data() + offset, n, left + (at - first));
    std::copy_n(windowRight->data() + offset, n, right + (at - first));
    at += n;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
  // The time booked includes any wait for the worker, not just the copying.
  statistics_->reads.fetch_add(1);
  statistics_->nanoseconds.fetch_add(elapsed.count());
}

std::int64_t ConvertedFrames::heldBytes() const {
  std::lock_guard lock(mutex_);
  std::int64_t bytes = 0;
  for (const Window& window : windows_) {
    bytes += static_cast<std::int64_t>(window.left->capacity() * sizeof(float));
    // A mono window shares one plane between both sides, so it is counted once.
    if (window.right != window.left) bytes += static_cast<std::int64_t>(window.right->capacity() * sizeof(float));
  }
  return bytes;
}

}  // namespace tessaro::audio_engine::render::detail
