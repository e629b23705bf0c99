#pragma once
// The largest block size that the C entry table's caller announced (0 until it does). Delay lines
// made afterwards reserve their ring storage for it.
void setMaxBlockSizeHint(int blockSize) noexcept;
int getMaxBlockSizeHint() noexcept;
