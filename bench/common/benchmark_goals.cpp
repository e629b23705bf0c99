/*
 * Loads the goals once, on the first request, and keeps those filed under the running executable's
 * name for lookup by ratio label. A file that is missing or does not parse becomes an empty
 * object, so later lookups simply find nothing.
 */
#include "bench/common/benchmark_goals.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

#include "testing/paths/test_folders.h"

namespace {

nlohmann::json readGoals() {
  try {
    std::ifstream file(test_folders::source() / "bench" / "goals.json");
    if (file) return nlohmann::json::parse(file);
    std::fprintf(stderr, "bench/goals.json not found; the ratios are printed without goals\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench/goals.json not read (%s); the ratios are printed without goals\n", error.what());
  }
  return nlohmann::json::object();
}

std::string programName() {
  std::error_code error;
  // With the error_code overload a failed read gives an empty path instead of an exception, and so
  // an empty name.
  return std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
}

}  // namespace

const BenchmarkGoals& BenchmarkGoals::ofThisProgram() {
  static const BenchmarkGoals goals(readGoals(), programName());
  return goals;
}

BenchmarkGoals::BenchmarkGoals(const nlohmann::json& goals, const std::string& program) {
  // On JSON that is not an object, find returns end(), so goals_ stays empty.
  const auto found = goals.find(program);
  if (found == goals.end() || !found->is_object()) return;
  for (const auto& [label, goal] : found->items()) {
    if (goal.is_string()) goals_.emplace(label, BenchmarkGoal::parse(goal.get<std::string>()));
  }
}

std::optional<BenchmarkGoal> BenchmarkGoals::find(const std::string& label) const {
  const auto found = goals_.find(label);
  if (found == goals_.end()) return std::nullopt;
  return found->second;
}
