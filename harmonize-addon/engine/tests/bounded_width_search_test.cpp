#include "harmonize-addon/engine/clusters/bounded_width_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace tso::harmonize {
namespace {

// Every node lists every other node, best first by the given ranking.
std::vector<std::vector<Candidate>> completeLists(int n, const std::function<double(int, int)>& value) {
  std::vector<std::vector<Candidate>> lists(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (i != j) lists[static_cast<std::size_t>(i)].push_back(Candidate{i, j, value(i, j)});
    }
    std::stable_sort(lists[static_cast<std::size_t>(i)].begin(), lists[static_cast<std::size_t>(i)].end(),
                     [](const Candidate& a, const Candidate& b) { return a.value > b.value; });
  }
  return lists;
}

std::vector<std::vector<int>> collectPaths(const std::vector<int>& starts,
                                           const std::vector<std::vector<Candidate>>& lists,
                                           const WidthSearchOptions& options) {
  std::vector<std::vector<int>> paths;
  boundedWidthSearch(starts, lists, options, [&](const int* path, int length) { paths.emplace_back(path, path + length); });
  return paths;
}

TEST(BoundedWidthSearch, PassesWidenFromGreedyWalksToBranching) {
  // Successor j of i is ranked by closeness, so the greedy walk from 0 is 0 1 2.
  const auto lists = completeLists(3, [](int i, int j) { return -std::abs(i - j) - 0.1 * j; });
  const std::vector<std::vector<int>> paths = collectPaths({0, 1, 2}, lists, {});
  const std::vector<std::vector<int>> expected = {
      // pass 2: one greedy walk from every start
      {0, 1, 2},
      {1, 0, 2},
      {2, 1, 0},
  };
  // Lists have two entries, so passes 1 and 2 run; pass 1 visits only the starts.
  EXPECT_EQ(paths, expected);
}

TEST(BoundedWidthSearch, WiderPassesBranch) {
  const auto lists = completeLists(4, [](int, int j) { return -j; });
  int revisits = 0;
  WidthSearchOptions options;
  options.onRevisit = [&] { ++revisits; };
  const std::vector<std::vector<int>> paths = collectPaths({0, 1, 2, 3}, lists, options);
  const std::vector<std::vector<int>> firstPaths = {
      // pass 2: greedy walks from every start
      {0, 1, 2, 3},
      {1, 0, 2, 3},
      {2, 0, 1, 3},
      {3, 0, 1, 2},
      // pass 3: two branches at every node, from the first start
      {0, 1, 2, 3},
      {0, 1, 3, 2},
      {0, 2, 1, 3},
      {0, 2, 3, 1},
  };
  ASSERT_GE(paths.size(), firstPaths.size());
  EXPECT_EQ(std::vector<std::vector<int>>(paths.begin(), paths.begin() + 8), firstPaths);
  EXPECT_GT(revisits, 0);
}

TEST(BoundedWidthSearch, StopsAtOnceWithoutBudgetOrWhenAskedTo) {
  const auto lists = completeLists(5, [](int, int j) { return -j; });
  WidthSearchOptions noBudget;
  noBudget.timeBudgetMs = 0.0;
  EXPECT_TRUE(collectPaths({0, 1, 2, 3, 4}, lists, noBudget).empty());
  WidthSearchOptions budgetThatIsNoNumber;
  budgetThatIsNoNumber.timeBudgetMs = std::nan("");
  EXPECT_TRUE(collectPaths({0, 1, 2, 3, 4}, lists, budgetThatIsNoNumber).empty());

  int asked = 0;
  WidthSearchOptions stopAfterTwoPaths;
  std::size_t found = 0;
  stopAfterTwoPaths.shouldStop = [&] {
    ++asked;
    return found >= 2;
  };
  boundedWidthSearch({0, 1, 2, 3, 4}, lists, stopAfterTwoPaths, [&](const int*, int) { ++found; });
  EXPECT_EQ(found, 2u);
  EXPECT_GT(asked, 0);
}

TEST(BoundedWidthSearch, SingleNodeAndEmptyInputs) {
  const std::vector<std::vector<Candidate>> lists(1);
  EXPECT_TRUE(collectPaths({0}, lists, {}).empty());  // no list has entries: no pass at all
  EXPECT_TRUE(collectPaths({}, {}, {}).empty());
}

TEST(BoundedWidthSearch, AnEmptyVisitorFailsAtTheFirstCompletePath) {
  const auto lists = completeLists(3, [](int, int j) { return -j; });
  EXPECT_THROW(boundedWidthSearch({0, 1, 2}, lists, {}, PathVisitor{}), std::bad_function_call);
}

TEST(BoundedWidthSearch, LongPathsDoNotDependOnTheStack) {
  // Each node prefers its successor and lists node 0 second, so the greedy walk from 0 is one long path.
  const int n = 20000;
  std::vector<std::vector<Candidate>> chain(static_cast<std::size_t>(n));
  std::vector<int> starts;
  for (int i = 0; i < n; ++i) {
    if (i + 1 < n) chain[static_cast<std::size_t>(i)].push_back(Candidate{i, i + 1, 1.0});
    if (i != 0) chain[static_cast<std::size_t>(i)].push_back(Candidate{i, 0, 0.0});
    starts.push_back(i);
  }
  std::size_t completeLength = 0;
  WidthSearchOptions options;
  options.shouldStop = [&] { return completeLength > 0; };
  boundedWidthSearch(starts, chain, options, [&](const int*, int length) { completeLength = static_cast<std::size_t>(length); });
  EXPECT_EQ(completeLength, static_cast<std::size_t>(n));
}

}  // namespace
}  // namespace tso::harmonize
