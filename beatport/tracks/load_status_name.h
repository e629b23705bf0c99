#pragma once
#include <cstdint>

// The name of a load status in log lines and error texts ("Unknown status" outside the table).
const char* loadStatusName(std::int32_t status) noexcept;
