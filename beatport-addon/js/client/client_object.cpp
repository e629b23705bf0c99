/*
 * Builds the JavaScript object through which a script uses one service. makeClientObject fetches
 * the lasting context of the kind, attaches it as an external, and then adds functions from two
 * constant tables with the enumeration objects between them. The functions carry no bound data;
 * those in context_functions.cpp find their context again through the receiver's "context"
 * property. JavaScript lists string keys in the order they were added, so the order of the tables
 * and of the Set calls is visible to scripts that enumerate the object.
 */
#include "beatport-addon/js/client/client_object.h"

#include "beatport-addon/js/account/init_function.h"
#include "beatport-addon/js/account/login_functions.h"
#include "beatport-addon/js/account/property_functions.h"
#include "beatport-addon/js/account/storage_functions.h"
#include "beatport-addon/js/audio/audio_data_function.h"
#include "beatport-addon/js/audio/audio_information_functions.h"
#include "beatport-addon/js/audio/audio_samples_functions.h"
#include "beatport-addon/js/catalogue/catalogue_functions.h"
#include "beatport-addon/js/catalogue/offline_functions.h"
#include "beatport-addon/js/catalogue/track_bytes_functions.h"
#include "beatport-addon/js/catalogue/track_reader_functions.h"
#include "beatport-addon/js/client/base_context.h"
#include "beatport-addon/js/client/context_functions.h"
#include "beatport-addon/js/client/enumeration_objects.h"

namespace bridge {
namespace {

using NativeFunction = Napi::Value (*)(const Napi::CallbackInfo&);

// One table row. Rows hold only a literal and a function address, which lets the tables be built
// at compile time.
struct Member {
  // Becomes the property key, so renaming it changes what scripts must call.
  const char* name;
  // A plain function pointer, with no room for a captured context. A function that looks it up
  // through its receiver must be called as a method: client.testLog() works, whereas a copy stored
  // in a variable and called alone has lost the client object.
  NativeFunction function;
};

// In the order the objects carry them; the enumeration objects follow checkLocalDatabases.
constexpr Member kLeadingMembers[] = {
    {"initializeLog", initializeLog},
    {"testLog", testLog},
    {"onStateChanged", onStateChanged},
    {"releaseStateChanged", releaseStateChanged},
    {"onDownloadProgress", onDownloadProgress},
    {"releaseDownloadProgress", releaseDownloadProgress},
    {"onTrackLoad", onTrackLoad},
    {"releaseTrackLoad", releaseTrackLoad},
    {"onPartnerEvent", onPartnerEvent},
    {"releasePartnerEvent", releasePartnerEvent},
    {"init", init},
    {"login", login},
    {"release", release},
    {"logout", logout},
    {"removeCachedLoginFiles", removeCachedLoginFiles},
    {"removeOfflineStorage", removeOfflineStorage},
    {"removeOfflineStorageForAllUsers", removeOfflineStorageForAllUsers},
    {"checkLocalDatabases", checkLocalDatabases},
};

// After the enumeration objects, in the table's order.
constexpr Member kTrailingMembers[] = {
    {"getVersion", getVersion},
    {"getState", getState},
    {"getUsername", getUsername},
    {"getMaximumDecks", getMaximumDecks},
    {"getMaximumOfflineTracks", getMaximumOfflineTracks},
    {"getSubscriptionStartDate", getSubscriptionStartDate},
    {"getSubscriptionEndDate", getSubscriptionEndDate},
    {"goOnline", goOnline},
    {"goOffline", goOffline},
    {"isOfflineSupported", isOfflineSupported},
    {"getTrackReader", getTrackReader},
    {"releaseTrackReader", releaseTrackReader},
    {"releaseAllTrackReaders", releaseAllTrackReaders},
    {"reportPosition", reportPosition},
    {"getAudioData", getAudioData},
    {"getTrackBytes", getTrackBytes},
    {"getTrackBytesRange", getTrackBytesRange},
    {"getCurrentTrackReaders", getCurrentTrackReaders},
    {"getAudioSamples", getAudioSamples},
    {"getGuestAudioSamples", getGuestAudioSamples},
    {"getTrackAudioInformation", getTrackAudioInformation},
    {"getGuestTrackAudioInformation", getGuestTrackAudioInformation},
    {"getAvailableStreamingQuality", getAvailableStreamingQuality},
    {"setCurrentStreamingQuality", setCurrentStreamingQuality},
    {"getGuestTrackReader", getGuestTrackReader},
    {"releaseGuestTrackReader", releaseGuestTrackReader},
    {"getGuestTrackBytes", getGuestTrackBytes},
    {"guestReportPosition", guestReportPosition},
    {"search", search},
    {"guestSearch", guestSearch},
    {"advancedGuestSearch", advancedGuestSearch},
    {"query", query},
    {"guestQuery", guestQuery},
    {"getPlaylists", getPlaylists},
    {"getPlaylistTracks", getPlaylistTracks},
    {"addPlaylistTracks", addPlaylistTracks},
    {"removePlaylistTracks", removePlaylistTracks},
    {"createPlaylist", createPlaylist},
    {"deletePlaylist", deletePlaylist},
    {"renamePlaylist", renamePlaylist},
    {"getGenres", getGenres},
    {"getTopNTracksForGenre", getTopNTracksForGenre},
    {"addOfflineFile", addOfflineFile},
    {"getOfflineTracks", getOfflineTracks},
    {"searchOfflineTracks", searchOfflineTracks},
    {"removeOfflineFile", removeOfflineFile},
};

// Adds the rows from begin up to, but not including, end. A name occurring twice would keep its
// first position but take the later function.
void setMembers(Napi::Env env, Napi::Object object, const Member* begin, const Member* end) {
  for (const Member* member = begin; member != end; ++member) {
    // Anonymous: the function's own name stays empty.
    object.Set(member->name, Napi::Function::New(env, member->function));
  }
}

}  // namespace

// Each call makes a new object, but objects of the same kind share one context. A callback
// registered through one therefore replaces the callback that another registered for the same
// event, and releasing the client through one affects the others.
Napi::Object makeClientObject(Napi::Env env, std::int32_t kind) {
  BaseContext& context = BaseContext::instance(kind);
  Napi::Object object = Napi::Object::New(env);
  // No finaliser: the context lives until the process ends.
  object.Set("context", Napi::External<BaseContext>::New(env, &context));
  // Taken from the context, so it follows the same rule as there: kind 0 is "Beatport", any other
  // "Beatsource".
  object.Set("name", Napi::String::New(env, context.name()));
  // To add a function, put a row in the table at the position where scripts should see it; nothing
  // else here needs to change.
  setMembers(env, object, std::begin(kLeadingMembers), std::end(kLeadingMembers));
  // These are built anew for each client object, so a script that alters one does not affect
  // another client's copy.
  object.Set("LogLevel", makeLogLevel(env));
  object.Set("UserState", makeUserState(env));
  object.Set("LoadStatus", makeLoadStatus(env));
  object.Set("SearchType", makeSearchType(env));
  object.Set("QueryStatus", makeQueryStatus(env));
  setMembers(env, object, std::begin(kTrailingMembers), std::end(kTrailingMembers));
  return object;
}

}  // namespace bridge
