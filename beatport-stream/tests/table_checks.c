/* The table as a C caller sees it: its layout, its header, the version text, and the text
 * convention of bpsCreateClient's error buffer. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "beatport-stream/beatport_stream_abi.h"

/* The header takes 8 bytes and 14 entries of 8 bytes follow, so 8 + 14 * 8 = 120 and the last
   entry starts at 112. Moving, adding or removing an entry stops the build here, as does a target
   whose pointers are not 8 bytes wide. */
_Static_assert(sizeof(BeatportStreamAbi) == 120, "the table is 120 bytes");
_Static_assert(offsetof(BeatportStreamAbi, version) == 4, "version");
_Static_assert(offsetof(BeatportStreamAbi, bpsVersion) == 8, "entry 1");
_Static_assert(offsetof(BeatportStreamAbi, bpsCreateClient) == 16, "entry 2");
_Static_assert(offsetof(BeatportStreamAbi, bpsDestroyClient) == 24, "entry 3");
_Static_assert(offsetof(BeatportStreamAbi, bpsSignIn) == 32, "entry 4");
_Static_assert(offsetof(BeatportStreamAbi, bpsUserState) == 40, "entry 5");
_Static_assert(offsetof(BeatportStreamAbi, bpsMaximumDecks) == 48, "entry 6");
_Static_assert(offsetof(BeatportStreamAbi, bpsClientFlag) == 56, "entry 7");
_Static_assert(offsetof(BeatportStreamAbi, bpsTrackStreamQuality) == 64, "entry 8");
_Static_assert(offsetof(BeatportStreamAbi, bpsOpenStream) == 72, "entry 9");
_Static_assert(offsetof(BeatportStreamAbi, bpsStreamStatus) == 80, "entry 10");
_Static_assert(offsetof(BeatportStreamAbi, bpsReadStream) == 88, "entry 11");
_Static_assert(offsetof(BeatportStreamAbi, bpsReportPosition) == 96, "entry 12");
_Static_assert(offsetof(BeatportStreamAbi, bpsStreamText) == 104, "entry 13");
_Static_assert(offsetof(BeatportStreamAbi, bpsCloseStream) == 112, "entry 14");

/* Returns from the enclosing function on failure, so it fits only in a function that returns int;
   the do/while lets it stand as one statement. */
#define CHECK(number, condition)                                 \
  do {                                                           \
    if (!(condition)) {                                          \
      fprintf(stderr, "table check %d: %s\n", number, #condition); \
      return number;                                             \
    }                                                            \
  } while (0)

int tsoCheckTableInC(TsoBeatportStreamAbiFunction exported) {
  const BeatportStreamAbi* table = exported();
  unsigned char header[8];
  unsigned int size = 0;
  unsigned int version = 0;
  char error[64];
  const char* required = "a data folder and a redirect URI are required";
  /* The header is read as raw bytes, size at offset 0 and version at offset 4, without relying on
     member names. */
  memcpy(header, table, sizeof header);
  memcpy(&size, header, 4);
  memcpy(&version, header + 4, 4);
  CHECK(1, exported() == table);
  CHECK(2, size == 120u && version == 1u);
  CHECK(3, strcmp(table->bpsVersion(), "v2.12.0") == 0);
  /* Compares addresses, not text: repeated calls must return the same pointer. */
  CHECK(4, table->bpsVersion() == table->bpsVersion());

  memset(error, 'x', sizeof error);
  CHECK(5, table->bpsCreateClient(1, NULL, "app://signed-in", NULL, NULL, error, 10) == NULL);
  /* With length 10 the message is cut to the 9 characters "a data fo" plus the terminating zero,
     and the byte after them stays untouched. */
  CHECK(6, memcmp(error, "a data fo", 10) == 0 && error[10] == 'x');
  memset(error, 'x', sizeof error);
  /* Length 0 means that not even a terminator is written, though the buffer exists. */
  CHECK(7, table->bpsCreateClient(1, "/tmp", NULL, NULL, NULL, error, 0) == NULL);
  CHECK(8, error[0] == 'x');
  /* A null buffer must be left alone even when the length beside it is not zero. */
  CHECK(9, table->bpsCreateClient(0, NULL, NULL, NULL, NULL, NULL, 64) == NULL);
  CHECK(10, table->bpsCreateClient(0, "/tmp", NULL, NULL, NULL, error, sizeof error) == NULL);
  CHECK(11, strlen(required) == 45 && strcmp(error, required) == 0);

  /* Carries no check number: destroying a null handle just has to return. */
  table->bpsDestroyClient(NULL);
  return 0;
}
