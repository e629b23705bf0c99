#pragma once
// Everything the add-on keeps for one service kind, for the life of the process: the log, the
// client holder, the event callbacks and the routing of the client's events to JavaScript.
#include <napi.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "beatport-addon/bridge/bridge_log.h"
#include "beatport-addon/bridge/client_holder.h"
#include "beatport-addon/bridge/track_context.h"
#include "beatport-addon/sign-in/partner_events.h"
#include "beatport/tracks/guest_track_manager.h"
#include "beatport/tracks/offline_track_manager.h"
#include "beatport/tracks/track_manager.h"

namespace bridge {

enum class CallbackSlot : std::size_t { State = 0, DownloadProgress = 1, TrackLoad = 2, PartnerEvent = 3 };

class BaseContext final : public TrackContext {
 public:
  // kind 0 Beatport, 1 Beatsource; made on first use, never destroyed.
  static BaseContext& instance(std::int32_t kind);
  // The context of the call's receiver; throws (TypeError "Context not initialized" for a null one).
  static BaseContext& fromThis(const Napi::CallbackInfo& info);

  BridgeLog& log() override { return log_; }
  ClientHolder& holder() override { return holder_; }
  PartnerEvents& partnerEvents() { return partnerEvents_; }
  TrackManager& trackManager() { return *trackManager_; }
  GuestTrackManager& guestTrackManager() { return *guestTrackManager_; }
  OfflineTrackManager& offlineTrackManager() { return *offlineTrackManager_; }
  const std::string& name() const { return name_; }
  std::int32_t kind() const { return holder_.kind(); }
  std::shared_ptr<beatport::client> client() const { return holder_.client(); }

  bool isClientValid(bool requireUser);
  void callGlobalStateCallback(bool force);
  void callDownloadProgressCallback(std::int64_t trackId, std::int32_t downloaded, std::int32_t total) override;
  void callTrackLoadCallback(std::int64_t trackId, std::int32_t status, std::int32_t total,
                             std::int32_t downloaded) override;
  void callPartnerEventCallback(std::int32_t event, const char* text);
  // The client's event callback; user is the context.
  static void handlePartnerEvent(beatport::client* owner, void* user, std::int32_t event, const char* text);

  // Replaces the slot's callback; false when releasing the previous one failed (the new one is
  // registered all the same).
  bool registerCallback(napi_env env, CallbackSlot slot, napi_value function, const char* resourceName);
  // Empties the slot; false when the release failed (the slot is empty all the same).
  bool releaseCallback(CallbackSlot slot);

  void release();

  // The code verifier of the latest login address, for the login with its code.
  std::string takeLoginCodeVerifier();
  void setLoginCodeVerifier(std::string verifier);

  void clearTracksForTeardown() override;
  void releaseLateReaders(std::int64_t timeoutMs) override;
  void forgetLateReaders() override;

 private:
  explicit BaseContext(std::int32_t kind);
  // At the process's end: the managers' cleanup threads stop before the runtime goes.
  static void stopCleanupThreads();
  bool post(CallbackSlot slot, void* record);
  // A callback's function ends with its JavaScript environment (a worker thread, a reloaded page)
  // while the context lives on: its slot is emptied then, so no post reaches a freed function.
  struct SlotFunction;
  static void slotFunctionFinalized(napi_env env, void* data, void* hint);
  void reportStateOf(beatport::client& current, bool force);

  BridgeLog log_;
  ClientHolder holder_;
  PartnerEvents partnerEvents_;
  std::string name_;
  std::unique_ptr<TrackManager> trackManager_;
  std::unique_ptr<OfflineTrackManager> offlineTrackManager_;
  std::unique_ptr<GuestTrackManager> guestTrackManager_;

  std::mutex slotsLock_;
  std::array<napi_threadsafe_function, 4> slots_{};

  std::mutex verifierLock_;
  std::string loginCodeVerifier_;

  std::atomic<std::int32_t> lastUserState_{0};
  std::mutex progressLock_;
  std::map<std::int64_t, std::int32_t> lastPercent_;
};

}  // namespace bridge
