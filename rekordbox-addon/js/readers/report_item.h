#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace tessaro::exporter::rekordbox::js {

// One finding of the option readers: a code and its message.
struct ReportItem {
  std::string code;
  std::string message;
};

inline constexpr std::size_t kMaxReportItems = 32;

// Appends while the list holds fewer than 32 items; later ones are dropped.
inline void addItem(std::vector<ReportItem>& list, std::string code, std::string message) {
  if (list.size() < kMaxReportItems) list.push_back(ReportItem{std::move(code), std::move(message)});
}

}  // namespace tessaro::exporter::rekordbox::js
