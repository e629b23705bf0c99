/* A stream library that the engine must refuse: without the table's export, or with a table of
 * version 0. */
#ifdef TSO_TEST_WITHOUT_TABLE
int tsoSomethingElse(void) { return 0; }
#else
#include "beatport-stream/beatport_stream_abi.h"

__attribute__((visibility("default"))) const BeatportStreamAbi* tsoBeatportStreamAbi(void) {
  static const BeatportStreamAbi table = {TSO_BPS_ABI_SIZE, 0};
  return &table;
}
#endif
