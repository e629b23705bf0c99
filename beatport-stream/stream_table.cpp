// libtso_beatport_stream's one export: the constant table of its entries.
#include <cstddef>

#include "beatport-stream/beatport_stream_abi.h"
#include "beatport-stream/stream_entries.h"

namespace {

namespace entries = beatport_stream;

// The initialisers are positional and must keep the struct's field order; userState and
// maximumDecks share a signature, so swapping them would still compile.
constexpr BeatportStreamAbi kTable = {
    TSO_BPS_ABI_SIZE,          TSO_BPS_ABI_VERSION,        &entries::version,      &entries::createClient,
    &entries::destroyClient,   &entries::signIn,           &entries::userState,    &entries::maximumDecks,
    &entries::clientFlag,      &entries::trackStreamQuality, &entries::openStream, &entries::streamStatus,
    &entries::readStream,      &entries::reportPosition,   &entries::streamText,   &entries::closeStream,
};

// Two 4-byte fields and fourteen 8-byte pointers make 8 + 14 * 8 = 120, so this holds for 64-bit
// pointers only.
static_assert(sizeof(BeatportStreamAbi) == TSO_BPS_ABI_SIZE);
static_assert(offsetof(BeatportStreamAbi, bpsVersion) == 8);
static_assert(offsetof(BeatportStreamAbi, bpsSignIn) == 32);
// Eight entries come before it: 8 + 8 * 8 = 72.
static_assert(offsetof(BeatportStreamAbi, bpsOpenStream) == 72);
static_assert(offsetof(BeatportStreamAbi, bpsCloseStream) == 112);

}  // namespace

extern "C" const BeatportStreamAbi* tsoBeatportStreamAbi(void) { return &kTable; }
