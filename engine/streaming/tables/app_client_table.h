#pragma once
// The built-in streaming table whose entries become requests to the application through the
// process's stream bridge.
#include "engine/streaming/tables/stream_table_choice.h"

namespace tessaro::audio_engine::streaming {

const BeatportStreamAbi* appClientTable() noexcept;

// {appClientTable(), "app client", usable}.
StreamTableChoice appClientChoice();

}  // namespace tessaro::audio_engine::streaming
