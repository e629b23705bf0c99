#pragma once
#include <vector>

#include "rekordbox-addon/anlz/validation/anlz_issue.h"

namespace tessaro::exporter::rekordbox {

// Findings of validation, each list in the order found.
struct ValidationReport {
  std::vector<AnlzIssue> errors;
  std::vector<AnlzIssue> warnings;
};

}  // namespace tessaro::exporter::rekordbox
