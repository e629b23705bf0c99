/* The streaming C entry table of libtso_beatport_stream: the library exports one function,
 * tsoBeatportStreamAbi, that returns this constant table. A caller accepts a table whose size is at
 * least TSO_BPS_ABI_SIZE and whose version is at least TSO_BPS_ABI_VERSION and uses the fourteen
 * entries below.
 *
 * Handles: a TsoBpsClient is owned by the caller and freed only by bpsDestroyClient; a BpsStream is
 * owned by its client and stays valid (answering status, read and text calls) until its client is
 * destroyed, also after bpsCloseStream.
 *
 * Reads answer -1 for a failure and -2 for bytes that are not there yet. Texts copied into a caller's
 * buffer are cut to its size minus one and always NUL-terminated; nothing is written into a null
 * buffer or one of size 0.
 *
 * Event codes: 0 signed in, 1 login required (text: the authorization address), 2 signed in without
 * decks, 3 sign-in failed (text: the reason), 4 another device is playing, 5 signed out (text: the
 * logout address), 6 sign-out failed. Load states: 0 fully loaded, 1 downloading, 2 login required,
 * 3 updating user, 4 cannot connect, 5 out of memory, 6 too many tracks open, 9 disk error,
 * 10 unknown track, 11 download error, 12 locker full, 13 another device is playing, 14 cancelled,
 * 100 no report yet. Only 0 and 1 keep a stream readable. */
#ifndef TSO_BEATPORT_STREAM_ABI_H
#define TSO_BEATPORT_STREAM_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TSO_BPS_ABI_SIZE 120u
#define TSO_BPS_ABI_VERSION 1u
#define TSO_BPS_STATE_NO_REPORT 100

typedef struct TsoBpsClient TsoBpsClient;
typedef struct BpsStream BpsStream;

/* Client events; text is never null and valid during the call only. */
typedef void (*BpsEventCallback)(void* user, int32_t code, const char* text);
/* Load progress of one stream, in bytes. */
typedef void (*BpsProgressCallback)(void* user, BpsStream* stream, int32_t state, int64_t total, int64_t downloaded);

typedef struct BeatportStreamAbi {
  uint32_t size;    /* 120 */
  uint32_t version; /* 1 */
  /* The client library's version text; the same pointer on every call. */
  const char* (*bpsVersion)(void);
  /* A client of the Beatport service (production when nonzero, else staging) for one data folder,
   * with no user signed in; null and a text in error on failure. */
  TsoBpsClient* (*bpsCreateClient)(int32_t production, const char* dataFolder, const char* redirectUri,
                                   BpsEventCallback onEvent, void* user, char* error, size_t errorSize);
  /* Closes every stream, stops callbacks, waits for a running sign-in and frees the client and its
   * streams. Null does nothing; never call it from a callback of the same client. */
  void (*bpsDestroyClient)(TsoBpsClient* client);
  /* Starts signing in the user whose login is saved in the data folder; outcomes arrive as events. */
  void (*bpsSignIn)(TsoBpsClient* client);
  /* 0 signed out, 1 updating, 2 online, 3 offline. */
  int32_t (*bpsUserState)(TsoBpsClient* client);
  /* Tracks the account may stream at once; 0 when unknown. */
  int32_t (*bpsMaximumDecks)(TsoBpsClient* client);
  /* Whether the signed-in account may play full tracks; 0 when no user is signed in. */
  uint8_t (*bpsClientFlag)(TsoBpsClient* client);
  /* 1 ".128k.", 2 ".256k.", 3 ".flac" in the track's stored quality text, else 0. */
  int32_t (*bpsTrackStreamQuality)(TsoBpsClient* client, int64_t trackId);
  /* Opens a stream in state 100 and starts its download; reports may come before it returns. */
  BpsStream* (*bpsOpenStream)(TsoBpsClient* client, int64_t trackId, BpsProgressCallback onProgress, void* user);
  /* The current load state and byte counts; never blocks. */
  int32_t (*bpsStreamStatus)(BpsStream* stream, int64_t* total, int64_t* downloaded);
  /* Bytes copied from offset (at most length), -2 not there yet (end of a whole stream: endOfStream
   * 1), -1 failure. */
  int64_t (*bpsReadStream)(BpsStream* stream, int64_t offset, void* buffer, int64_t length, int32_t* endOfStream);
  /* The play position in milliseconds, for play analytics. */
  void (*bpsReportPosition)(BpsStream* stream, int32_t position);
  /* The reader's status message copied into buffer; returns its full length. */
  size_t (*bpsStreamText)(BpsStream* stream, char* buffer, size_t size);
  /* Ends the stream's activity (state 14); the handle stays valid until its client is destroyed. */
  void (*bpsCloseStream)(BpsStream* stream);
} BeatportStreamAbi;

typedef const BeatportStreamAbi* (*TsoBeatportStreamAbiFunction)(void);

#if defined(TSO_BEATPORT_STREAM_BUILD)
__attribute__((visibility("default")))
#endif
const BeatportStreamAbi* tsoBeatportStreamAbi(void);

#ifdef __cplusplus
}
#endif

#endif
