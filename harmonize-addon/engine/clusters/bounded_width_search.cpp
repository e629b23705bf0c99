/*
 * Builds orderings of nodes depth first, widening the choice at each node from pass to pass, and
 * hands each complete one to the visitor. The overload over plain lists wraps them in a
 * CandidateSource and joins the other overload, which runs one WidthSearch per call. Within it,
 * the path, its membership flags and the frame stack move together: a node is pushed, then
 * entered, and popped once its candidates are used up. A stop request or spent budget sets one
 * flag that ends all loops.
 */
#include "harmonize-addon/engine/clusters/bounded_width_search.h"

#include <algorithm>

#include "harmonize-addon/engine/search/monotonic_clock.h"

namespace tso::harmonize {
namespace {

// The depth-first walk runs on an explicit stack, so long paths do not grow the thread's stack.
class WidthSearch {
 public:
  // The path is complete when it holds as many nodes as there are starts. The source, options and
  // visitor are kept by reference and must outlive the search. Time counts from construction.
  WidthSearch(const std::vector<int>& starts, std::size_t nodeCount, std::size_t longestList,
              const CandidateSource& candidatesOf, const WidthSearchOptions& options, const PathVisitor& visitor)
      : candidatesOf_(candidatesOf), longestList_(longestList), options_(options), visitor_(visitor),
        capacity_(starts.size()), onPath_(nodeCount, false), searchStart_(monotonicNowMs()) {
    path_.reserve(capacity_);
    frames_.reserve(capacity_);
  }

  void run(const std::vector<int>& starts) {
    // Lists of at most 4 entries give passes 1 to 4, and longer ones stop at 6. If all lists are
    // empty there is no pass and the visitor is not called.
    const std::size_t widths = std::min<std::size_t>(longestList_, 6);
    for (std::size_t width = 1; width <= widths; ++width) {
      for (const int start : starts) {
        if (stopped_) return;
        push(start);
        visit(start, width);
      }
    }
  }

 private:
  // Holds what is needed to resume a node after a descent, so its width allowance spans all the
  // branches below it.
  struct Frame {
    int node;
    std::size_t next;      // index of the next candidate to look at
    std::size_t followed;  // candidates not on the path counted so far
  };

  // Node numbers index onPath_ directly, so they must lie in 0 .. nodeCount - 1.
  void push(int node) {
    path_.push_back(node);
    onPath_[static_cast<std::size_t>(node)] = true;
  }

  void pop() {
    onPath_[static_cast<std::size_t>(path_.back())] = false;
    path_.pop_back();
  }

  // Enters a node that is already the last entry of the path. Returns true when the node opened a
  // frame whose candidates are still to be followed.
  bool enter(int node) {
    if (stopped_) return false;
    // A budget that is no number counts as spent.
    if (!(monotonicNowMs() - searchStart_ < options_.timeBudgetMs) || (options_.shouldStop && options_.shouldStop())) {
      stopped_ = true;
      return false;
    }
    // The callback comes on visit 1001, then 2001: the remainder 1 left in the counter stands for
    // the current visit.
    if (++steps_ > 1000) {
      steps_ %= 1000;
      if (options_.onThousandSteps) options_.onThousandSteps();
    }
    // A complete path opens no frame; the false result tells the caller to pop its last node.
    if (path_.size() == capacity_) {
      visitor_(path_.data(), static_cast<int>(path_.size()));
      return false;
    }
    frames_.push_back(Frame{node, 0, 0});
    return true;
  }

  void visit(int root, std::size_t width) {
    if (!enter(root)) {
      pop();
      return;
    }
    while (!frames_.empty()) {
      // This reference is not used after a successful enter, which pushes onto frames_; the outer
      // loop then fetches the new top.
      Frame& frame = frames_.back();
      const std::vector<Candidate>& list = candidatesOf_(frame.node);
      bool descended = false;
      while (!stopped_ && frame.next < list.size()) {
        const int to = list[frame.next++].to;
        if (onPath_[static_cast<std::size_t>(to)]) {
          if (options_.onRevisit) options_.onRevisit();
          continue;
        }
        // Counted before the comparison, so width 3 follows two free candidates and gives up at
        // the third. Candidates already on the path use up none of this allowance.
        if (++frame.followed >= width) break;
        push(to);
        if (enter(to)) {
          descended = true;
          break;
        }
        pop();
      }
      // The path and its flags stay as they are, which is harmless because run returns before
      // pushing another start.
      if (stopped_) {
        frames_.clear();
        return;
      }
      if (descended) continue;
      // The children are already off the path, so its last entry is this frame's node and both go
      // together.
      frames_.pop_back();
      pop();
    }
  }

  const CandidateSource& candidatesOf_;
  const std::size_t longestList_;
  const WidthSearchOptions& options_;
  const PathVisitor& visitor_;
  const std::size_t capacity_;
  std::vector<int> path_;
  std::vector<bool> onPath_;
  std::vector<Frame> frames_;
  const double searchStart_;
  std::size_t steps_ = 0;
  bool stopped_ = false;
};

}  // namespace

void boundedWidthSearch(const std::vector<int>& starts, const std::vector<std::vector<Candidate>>& candidates,
                        const WidthSearchOptions& options, const PathVisitor& visitor) {
  std::size_t longestList = 0;
  for (const auto& list : candidates) longestList = std::max(longestList, list.size());
  // The explicit return type matters: without it the lambda would return a copy, and the reference
  // passed on would dangle.
  const CandidateSource candidatesOf = [&candidates](int node) -> const std::vector<Candidate>& {
    return candidates[static_cast<std::size_t>(node)];
  };
  boundedWidthSearch(starts, candidates.size(), longestList, candidatesOf, options, visitor);
}

void boundedWidthSearch(const std::vector<int>& starts, std::size_t nodeCount, std::size_t longestList,
                        const CandidateSource& candidatesOf, const WidthSearchOptions& options,
                        const PathVisitor& visitor) {
  WidthSearch search(starts, nodeCount, longestList, candidatesOf, options, visitor);
  search.run(starts);
}

}  // namespace tso::harmonize
