// Removing a user's offline storage, every user's offline storage, and the cached sign-ins.
#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <regex>

#include "beatport/client/assets/asset_store.h"
#include "beatport/client/core/client.h"
#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/core/support/file_system.h"
#include "beatport/client/store/data_store.h"

namespace beatport {
namespace {

// The number before the first dot of a block file's name, as a signed 32-bit number.
std::optional<std::int32_t> idOfFileName(const std::string& name) {
  const std::string stem = name.substr(0, name.find('.'));
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(stem.c_str(), &end, 10);
  if (end == stem.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

bool removeOfflineFiles(const std::string& userFolder, std::string& text, AssetStore* assets) {
  const std::string folder = joinPath(userFolder, "tr");
  std::vector<std::string> files;
  for (const FolderEntry& entry : listFolder(folder)) {
    if (entry.regularFile) files.push_back(entry.name);
  }
  std::size_t failed = 0;
  if (assets == nullptr) {
    const Config defaults;
    std::shared_ptr<ILogger> logger = obtainLogger("bp_cleanup", defaults);
    std::unique_ptr<DataStore> store;
    const std::string database = joinPath(userFolder, "sqlite3.db");
    if (isRegularFile(database)) {
      try {
        store = std::make_unique<DataStore>(logger, database, static_cast<std::uint64_t>(defaults.getInt(kStoreSizeLimit)));
      } catch (const std::exception& error) {
        logger->error("Failed to open {}: {}", database, error.what());
      }
    }
    for (const std::string& name : files) {
      const auto id = idOfFileName(name);
      if (!id || !removeFile(joinPath(folder, name))) {
        ++failed;
        continue;
      }
      if (store) {
        store->execute(fmt::format("DELETE FROM track_cache WHERE id = {}", *id));
        store->execute(fmt::format("DELETE FROM track_locker WHERE id = {}", *id));
      }
    }
  } else {
    for (const std::string& name : files) {
      const auto id = idOfFileName(name);
      if (!id || !assets->deleteTrack(*id) || !removeFile(joinPath(folder, name))) ++failed;
    }
  }
  if (failed > 0) {
    text += fmt::format("Failed to delete {} out of {}\n", failed, files.size());
    return false;
  }
  return true;
}

}  // namespace

void client::removeOfflineFile(std::int64_t trackId) {
  std::shared_ptr<AssetStore> assets;
  {
    ClientGuard guard = impl_->enter();
    if (!guard || !impl_->assets) return;
    assets = impl_->assets;
  }
  assets->removeFromLocker(trackId);
}

bool client::removeOfflineStorage(std::string& text) {
  ClientGuard guard = impl_->enter();
  if (!guard || !impl_->assets) {
    text = "User is not logged in!\n";
    return false;
  }
  if (impl_->assets->openAssetCount() != 0) {
    text += "Failed to remove offline storage, all readers must be closed!\n";
    return false;
  }
  return removeOfflineFiles(impl_->user.userFolder, text, impl_->assets.get());
}

bool client::removeOfflineStorageForAllUsers(const char* dataFolder, std::string& text, const std::string& skipFolder) {
  if (dataFolder == nullptr) return false;
  static const std::regex userFolder("^\\d+$");
  for (const FolderEntry& entry : listFolder(dataFolder)) {
    if (!entry.folder || !std::regex_match(entry.name, userFolder) || entry.name == skipFolder) continue;
    std::string own;
    if (!removeOfflineFiles(joinPath(dataFolder, entry.name), own, nullptr)) text += "User ID: " + entry.name + " " + own;
  }
  return text.empty();
}

bool client::removeCachedLoginFiles(const char* dataFolder, std::string& text) {
  text.clear();
  if (dataFolder == nullptr) return false;
  const std::string folder = dataFolder;
  bool result = true;
  const auto remove = [&](const std::string& path) {
    if (!result) return;
    if (!removeFile(path)) {
      text += "Failed to delete file: " + path + "\n";
      result = false;
    }
  };
  remove(joinPath(folder, "u.txt"));
  for (const FolderEntry& entry : listFolder(folder)) {
    if (!entry.folder) continue;
    const std::string subfolder = joinPath(folder, entry.name);
    remove(joinPath(subfolder, "l.txt"));
    remove(joinPath(subfolder, "r.txt"));
    remove(joinPath(subfolder, "u.txt"));
  }
  return result;
}

}  // namespace beatport
