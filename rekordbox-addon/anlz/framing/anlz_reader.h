#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "rekordbox-addon/anlz/document/anlz_document.h"
#include "rekordbox-addon/anlz/framing/anlz_framing.h"
#include "rekordbox-addon/anlz/validation/anlz_issue.h"

namespace tessaro::exporter::rekordbox {

// Lenient: any bytes give a document; reading stops quietly where the framing ends.
AnlzDocument parseDocument(std::span<const std::uint8_t> bytes);

// Strict: walks the framing to the end of the bytes and reports the first fault, its message
// beginning with `label` ("DAT", "EXT" or "2EX"). Sections found before a fault stay in `framing`.
std::optional<AnlzIssue> checkFraming(std::span<const std::uint8_t> bytes, std::string_view label,
                                      AnlzFraming& framing);

}  // namespace tessaro::exporter::rekordbox
