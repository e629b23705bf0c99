#pragma once
// What a C caller of the table relies on, checked by C code (table_checks.c).
#include "beatport-stream/beatport_stream_abi.h"

extern "C" {
// 0 when every check holds, else the number of the first failing one; what failed goes to stderr.
int tsoCheckTableInC(TsoBeatportStreamAbiFunction exported);
}
