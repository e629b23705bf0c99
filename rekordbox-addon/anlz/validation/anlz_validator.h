#pragma once
#include <cstdint>
#include <span>

#include "rekordbox-addon/anlz/validation/validation_report.h"

namespace tessaro::exporter::rekordbox {

// File kinds and their labels: 0 "DAT", 1 "EXT", any other value "2EX".
enum AnlzFileKind : int { kDatFile = 0, kExtFile = 1, kTwoExFile = 2 };

const char* fileKindLabel(int fileKind);

// Checks the bytes of one ANLZ file against what rekordbox writes and its players need, appending
// errors and warnings to `report`. A file whose framing is broken gets that one error only.
void validateAnlzBuffer(std::span<const std::uint8_t> bytes, int fileKind, ValidationReport& report);

}  // namespace tessaro::exporter::rekordbox
