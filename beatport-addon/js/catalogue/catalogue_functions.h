#pragma once
#include <napi.h>

namespace bridge {

Napi::Value search(const Napi::CallbackInfo& info);
Napi::Value guestSearch(const Napi::CallbackInfo& info);
Napi::Value advancedGuestSearch(const Napi::CallbackInfo& info);
Napi::Value query(const Napi::CallbackInfo& info);
Napi::Value guestQuery(const Napi::CallbackInfo& info);
Napi::Value getPlaylists(const Napi::CallbackInfo& info);
Napi::Value getPlaylistTracks(const Napi::CallbackInfo& info);
Napi::Value getGenres(const Napi::CallbackInfo& info);
Napi::Value getTopNTracksForGenre(const Napi::CallbackInfo& info);
Napi::Value getOfflineTracks(const Napi::CallbackInfo& info);
Napi::Value searchOfflineTracks(const Napi::CallbackInfo& info);
Napi::Value addPlaylistTracks(const Napi::CallbackInfo& info);
Napi::Value removePlaylistTracks(const Napi::CallbackInfo& info);
Napi::Value createPlaylist(const Napi::CallbackInfo& info);
Napi::Value deletePlaylist(const Napi::CallbackInfo& info);
Napi::Value renamePlaylist(const Napi::CallbackInfo& info);
Napi::Value getAvailableStreamingQuality(const Napi::CallbackInfo& info);
Napi::Value setCurrentStreamingQuality(const Napi::CallbackInfo& info);

}  // namespace bridge
