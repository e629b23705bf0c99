#pragma once
// Reads all drives (mode 0) or one drive (mode 1) on a pool thread and settles a promise with them.
#include <cstdint>
#include <string>
#include <vector>

#include <napi.h>

#include "util-addons/drivetools/drive_helper.h"
#include "util-addons/drivetools/drive_info.h"
#include "util-addons/shared/safe_async_worker.h"

namespace tessaro::drivetools {

class DriveInformationWorker : public util_addons::SafeAsyncWorker {
 public:
  static constexpr std::int32_t kAllDrives = 0;
  static constexpr std::int32_t kOneDrive = 1;

  DriveInformationWorker(Napi::Env env, util_addons::SettleOnceDeferred deferred, std::int32_t mode,
                         std::string volumePath);

 protected:
  util_addons::SettleOnceDeferred& CompletionPromise() override { return deferred_; }
  void Execute() override;
  void OnOK() override;
  void OnError(const Napi::Error& error) override;

 private:
  util_addons::SettleOnceDeferred deferred_;
  DriveHelper helper_{false};
  std::int32_t mode_;
  std::string volumePath_;
  std::vector<DriveInfo> drives_;
  DriveInfo driveInfo_;
};

}  // namespace tessaro::drivetools
