#include "common/file-replacement/rewrite_journal.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file-replacement/content_hash.h"
#include "common/file-replacement/file_bytes.h"
#include "common/file-replacement/file_names.h"
#include "common/file-replacement/journal_places.h"
#include "platform/os/descriptors/file_flush.h"
#include "platform/os/descriptors/file_lock.h"
#include "platform/os/descriptors/positional_read.h"
#include "platform/os/descriptors/positional_write.h"

namespace tessaro::files {
namespace {

namespace fs = std::filesystem;
namespace os = platform::os;

constexpr std::size_t kHashBlock = static_cast<std::size_t>(RewriteRecord::kBlockBytes);

// Takes the journal's lock where its file system keeps locks; false while a living writer holds it.
bool lockUnlessHeld(int journal) {
  try {
    return os::tryLockExclusively(journal);
  } catch (const std::system_error&) {
    return true;  // no locks where it lies: only the file's lock, where there is one, tells
  }
}

struct stat statusOf(int file) {
  struct stat status {};
  if (::fstat(file, &status) != 0) throw std::system_error(systemError(errno), "fstat failed");
  return status;
}

// The block of the file at `at`, of which `size` bytes are there: zeros past them. How many are.
std::size_t readBlock(int file, std::uint64_t at, std::uint64_t size, std::span<std::byte> block) {
  std::fill(block.begin(), block.end(), std::byte{0});
  const std::size_t present = size > at ? static_cast<std::size_t>(std::min<std::uint64_t>(size - at, block.size())) : 0;
  readExactly(file, at, block.first(present));
  return present;
}

bool withinNewBytes(const RewriteRecord& record, std::uint64_t start, std::uint64_t end) {
  return std::any_of(record.extents.begin(), record.extents.end(), [&](const RewriteRecord::Extent& extent) {
    return extent.offset < end && extent.offset + extent.length > start;
  });
}

// The journal's record when it is sound and its data is what it hashed.
std::optional<RewriteRecord> sealedRecord(int journal, std::uint64_t size) {
  if (size < RewriteRecord::kTailBytes) return std::nullopt;
  try {
    std::vector<std::byte> tail(RewriteRecord::kTailBytes);
    readExactly(journal, size - tail.size(), tail);
    const std::optional<std::size_t> length = RewriteRecord::recordBytes(tail, size);
    if (!length) return std::nullopt;
    std::vector<std::byte> bytes(*length);
    readExactly(journal, size - bytes.size(), bytes);
    std::optional<RewriteRecord> record = RewriteRecord::parse(bytes, size);
    if (!record) return std::nullopt;
    ContentHash data;
    forEachBlock(journal, 0, record->dataLength(), 0, [&data](std::uint64_t, std::span<const std::byte> block) { data.add(block); });
    if (data.finish() != record->data) return std::nullopt;
    return record;
  } catch (const std::system_error&) {
    return std::nullopt;  // shorter than its size: cut meanwhile
  }
}

// What the file (of `size` bytes) is to a journal's record.
enum class Verdict {
  other,     // not the file its rewrite tore
  wholeOld,  // whole as it was: the rewrite never changed it
  wholeNew,  // whole as it will be: the rewrite was done
  torn,      // each block old or new, but for one within the new bytes: the journal mends it
};

Verdict examine(int file, const RewriteRecord& record, std::uint64_t size) {
  if (size < std::min(record.oldSize, record.newSize) || size > std::max(record.oldSize, record.newSize)) return Verdict::other;
  std::vector<std::byte> block(kHashBlock);
  ContentHash whole;
  bool neither = false;
  for (std::size_t index = 0; index < record.blocks.size(); ++index) {
    const std::uint64_t at = index * RewriteRecord::kBlockBytes;
    whole.add(std::span(block).first(readBlock(file, at, size, block)));
    const std::uint64_t hash = ContentHash::shortOf(block);
    if (hash == record.blocks[index].old || hash == record.blocks[index].renewed) continue;
    // The one block a write was in when it was killed.
    if (neither || !withinNewBytes(record, at, at + RewriteRecord::kBlockBytes)) return Verdict::other;
    neither = true;
  }
  const Sha256 hash = whole.finish();
  if (size == record.oldSize && hash == record.oldFile) return Verdict::wholeOld;
  if (size == record.newSize && hash == record.newFile) return Verdict::wholeNew;
  return Verdict::torn;
}

// Writes a sealed journal's new bytes into the file, gives it the record's new size and flushes it
// to the device. Each write ends where the file's pages meet or at an extent's end.
void writeInto(int file, int journal, const RewriteRecord& record) {
  std::uint64_t from = 0;
  for (const RewriteRecord::Extent& extent : record.extents) {
    forEachBlock(journal, from, extent.length, extent.offset,
                 [file](std::uint64_t at, std::span<const std::byte> block) { os::writeAt(file, at, block); });
    from += extent.length;
  }
  // Some file systems refuse a resize to the size a file has (fusefat: EPERM).
  if (os::fileSize(file) != record.newSize) os::resizeFile(file, record.newSize);
  flushFile(file);
}

// Whose name a journal beside a name (".<name>.rewrite-journal") in the folder was made for: the
// file's (another of its names), nobody's (the name went), or another file's; another's, too, for a
// journal of another form.
enum class Owner { file, nobody, another };

Owner ownerBeside(int folder, const std::string& journal, const struct stat& file) {
  constexpr std::string_view kSuffix = ".rewrite-journal";
  if (journal.size() <= 1 + kSuffix.size() || journal.front() != '.' || !journal.ends_with(kSuffix)) return Owner::another;
  const fs::path owner = journal.substr(1, journal.size() - 1 - kSuffix.size());
  if (journalBeside(owner) != journal) return Owner::another;
  const os::UniqueFd entry = entryOnSameMount(folder, owner, O_NOFOLLOW);
  struct stat status {};
  if (!entry) return errno == ENOENT ? Owner::nobody : Owner::another;
  return ::fstat(entry.get(), &status) == 0 && status.st_dev == file.st_dev && status.st_ino == file.st_ino ? Owner::file
                                                                                                           : Owner::another;
}

// What lies at a place where a journal may lie, looked up without leaving the file systems of the
// file and of this user's folders: nothing that can be taken for a journal (why: the lookup's errno),
// something that is no journal (a link, a FIFO, a folder), or a journal.
struct Lying {
  enum class What { nothing, other, journal };
  What what = What::nothing;
  int error = ENOENT;
  os::UniqueFd folder;  // the journal's folder
  std::string name;
  os::UniqueFd journal;  // open for reading
};

// Only a regular file with one name, of this user's or the file's owner's, is taken for a journal: a
// file with other names or another user's is never read as one, and may be the journal nonetheless.
// Throws UnmendedRewrite for a journal that this user may not read.
Lying lookAt(const JournalPlace& place, const fs::path& name, const struct stat& file) {
  Lying lying;
  const os::UniqueFd top(::open(place.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (top) lying.folder = entryOnSameMount(top.get(), place.below.parent_path(), O_DIRECTORY);
  const os::UniqueFd entry = lying.folder ? entryOnSameMount(lying.folder.get(), place.below.filename(), O_NOFOLLOW) : os::UniqueFd();
  struct stat status {};
  if (!entry || ::fstat(entry.get(), &status) != 0) {
    lying.error = errno;
    return lying;
  }
  if (!S_ISREG(status.st_mode)) {
    lying.what = Lying::What::other;
    return lying;
  }
  if (status.st_nlink != 1 || (status.st_uid != ::geteuid() && status.st_uid != file.st_uid)) {
    lying.error = status.st_nlink != 1 ? EMLINK : EACCES;
    return lying;
  }
  // Opened for reading through the entry found, so that nothing put at its name meanwhile is opened.
  lying.journal = os::UniqueFd(::open(("/proc/self/fd/" + std::to_string(entry.get())).c_str(), O_RDONLY | O_CLOEXEC));
  if (!lying.journal) {
    throw UnmendedRewrite(name, "may be torn by a rewrite that was stopped part way, and its journal " + place.path().string() +
                                    " cannot be read",
                          systemError(errno));
  }
  lying.what = Lying::What::journal;
  lying.name = place.below.filename().native();
  return lying;
}

// The token that a journal never sealed carries from its creation.
std::optional<RewriteToken> tokenCarried(int journal) {
  std::string value(2 * RewriteToken{}.size() + 1, '\0');
  const ssize_t length = ::fgetxattr(journal, kJournalTokenAttribute, value.data(), value.size());
  if (length <= 0) return std::nullopt;
  return parseToken(std::string_view(value).substr(0, static_cast<std::size_t>(length)));
}

void setAside(const Lying& lying) noexcept {
  if (!removeEntry(lying.folder.get(), lying.name, lying.journal.get())) return;
  const os::UniqueFd folder(::openat(lying.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) os::flushFolderToDevice(folder.get());
}

}  // namespace

RewriteJournal::RewriteJournal(int file) : file_(file) {
  const struct stat status = statusOf(file);
  record_.oldSize = static_cast<std::uint64_t>(status.st_size);
  const fs::path name = openedPath(file);
  // One journal to a file: one left is finished first, or set aside.
  if (finishLeft(file, name) == Left::writerLives) {
    throw std::system_error(systemError(EEXIST), "a living writer holds a journal of the file");
  }
  if (name.empty()) throw NoJournalPlace(name, systemError(ENOENT));
  if (::getrandom(record_.token.data(), record_.token.size(), 0) != static_cast<ssize_t>(record_.token.size())) {
    throw std::system_error(systemError(errno), "getrandom failed");
  }
  int error = ENOENT;
  // Beside the file, where an open by its name finds it; a file with other names must name it too.
  if (beginAt(journalBeside(name), status, status.st_nlink > 1, error)) return;
  // Where the folder takes no new file: found by the file's path, and by its attribute.
  if (const std::optional<fs::path> folder = fallbackFolder(true)) {
    if (beginAt(journalIn(*folder, name), status, true, error)) return;
  }
  throw NoJournalPlace(name, systemError(error));
}

bool RewriteJournal::beginAt(const fs::path& path, const struct stat& file, bool needsAttribute, int& error) {
  // A folder whose entries cannot be flushed would not keep the journal's name through a power cut.
  os::UniqueFd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    error = errno;
    return false;
  }
  // Readable by whoever may read the file, so that a reader can tell that the file is whole; created
  // new and never through a link, so that whatever stands at the name is left alone.
  const mode_t mode = (file.st_mode & 0644) | 0600;
  os::UniqueFd journal(::openat(folder.get(), path.filename().c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!journal) {
    error = errno;
    return false;
  }
  // Held from its creation, so that nobody takes it for a dead writer's.
  const bool held = lockUnlessHeld(journal.get()) && namesFile(path, journal.get(), NameLookup::itself);
  if (!held || !os::flushFolderToDevice(folder.get())) {
    error = held ? errno : EEXIST;
    removeName(path, journal.get());
    return false;
  }
  // The journal carries its token before the file names it, so that one never sealed is known for
  // the file's wherever the attribute leads (where the file system keeps attributes).
  const std::string token = ContentHash::hexText(record_.token);
  ::fsetxattr(journal.get(), kJournalTokenAttribute, token.data(), token.size(), 0);
  JournalAttribute attribute{record_.token, path, {}};
  struct stat lying {};
  if (::fstat(journal.get(), &lying) == 0 && lying.st_dev == file.st_dev) {
    attribute.fromTop = path.lexically_relative(topOf(path.parent_path()));
  }
  const std::string value = attribute.encode();
  errno = 0;
  if (::fsetxattr(file_, kJournalAttribute, value.data(), value.size(), 0) != 0 && needsAttribute) {
    error = errno != 0 ? errno : ENOTSUP;
    removeName(path, journal.get());
    return false;
  }
  path_ = path;
  folder_ = std::move(folder);
  journal_ = std::move(journal);
  return true;
}

RewriteJournal::~RewriteJournal() {
  if (!applied_) {
    // The attribute first: one that names no journal would make the file refuse its reads.
    ::fremovexattr(file_, kJournalAttribute);
    removeJournal();
  }
}

void RewriteJournal::removeJournal() noexcept {
  if (journal_) removeName(path_, journal_.get());
  journal_.reset();
}

void RewriteJournal::extendTo(std::uint64_t offset, std::uint64_t length) {
  std::vector<RewriteRecord::Extent>& extents = record_.extents;
  const std::uint64_t end = extents.empty() ? 0 : extents.back().offset + extents.back().length;
  if (!extents.empty() && offset < end) throw std::invalid_argument("the rewrite's bytes overlap or are out of order");
  if (length == 0) return;
  if (!extents.empty() && offset == end) {
    extents.back().length += length;
  } else {
    extents.push_back({offset, length});
  }
}

void RewriteJournal::append(std::span<const std::byte> bytes) {
  os::writeAt(journal_.get(), dataLength_, bytes);
  dataLength_ += bytes.size();
  dataHash_.add(bytes);
}

void RewriteJournal::add(std::uint64_t offset, std::span<const std::byte> bytes) {
  extendTo(offset, bytes.size());
  append(bytes);
}

void RewriteJournal::addFrom(std::uint64_t offset, int source, std::uint64_t sourceOffset, std::uint64_t length) {
  extendTo(offset, length);
  forEachBlock(source, sourceOffset, length, offset, [this](std::uint64_t, std::span<const std::byte> block) { append(block); });
}

void RewriteJournal::hashBlocks() {
  // The new content is the old one with the journal's data over it at its extents.
  std::vector<std::byte> old(kHashBlock);
  std::vector<std::byte> renewed(kHashBlock);
  ContentHash oldFile;
  ContentHash newFile;
  record_.data = dataHash_.finish();
  const std::uint64_t count = RewriteRecord::blockCountFor(record_.oldSize, record_.newSize);
  record_.blocks.assign(static_cast<std::size_t>(count), {});
  std::size_t extent = 0;
  std::uint64_t extentData = 0;  // where the extent's bytes lie in the journal
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::uint64_t start = index * RewriteRecord::kBlockBytes;
    const std::uint64_t end = start + RewriteRecord::kBlockBytes;
    oldFile.add(std::span(old).first(readBlock(file_, start, record_.oldSize, old)));
    renewed = old;
    if (record_.newSize < end) {
      std::fill(renewed.begin() + static_cast<std::ptrdiff_t>(std::max(record_.newSize, start) - start), renewed.end(), std::byte{0});
    }
    for (; extent < record_.extents.size(); extentData += record_.extents[extent++].length) {
      const RewriteRecord::Extent& run = record_.extents[extent];
      if (run.offset >= end) break;
      const std::uint64_t from = std::max(run.offset, start);
      const std::uint64_t to = std::min(run.offset + run.length, end);
      if (from < to) {
        readExactly(journal_.get(), extentData + (from - run.offset),
                    std::span(renewed).subspan(static_cast<std::size_t>(from - start), static_cast<std::size_t>(to - from)));
      }
      if (run.offset + run.length > end) break;
    }
    const std::size_t present = record_.newSize > start ? static_cast<std::size_t>(std::min(record_.newSize - start, end - start)) : 0;
    newFile.add(std::span(renewed).first(present));
    record_.blocks[static_cast<std::size_t>(index)] = {ContentHash::shortOf(old), ContentHash::shortOf(renewed)};
  }
  record_.oldFile = oldFile.finish();
  record_.newFile = newFile.finish();
}

void RewriteJournal::apply(std::uint64_t newSize) {
  record_.newSize = newSize;
  // What lies past the old size comes from the journal alone.
  std::uint64_t covered = record_.oldSize;
  for (const RewriteRecord::Extent& extent : record_.extents) {
    if (extent.offset + extent.length > newSize) throw std::invalid_argument("the rewrite's bytes pass its new size");
    if (extent.offset <= covered) covered = std::max(covered, extent.offset + extent.length);
  }
  if (covered < newSize) throw std::invalid_argument("the rewrite leaves bytes past the old size unwritten");
  if (RewriteRecord::blockCountFor(record_.oldSize, newSize) > RewriteRecord::kMaxBlocks) {
    throw std::system_error(systemError(EFBIG), "the file is larger than a journal holds");
  }
  // A record its reader would refuse must never be sealed: the next open would take it for none.
  if (record_.extents.size() > RewriteRecord::kMaxExtents) {
    throw std::system_error(systemError(EFBIG), "the rewrite has more pieces than a journal holds");
  }
  hashBlocks();
  // Sealed on the device, with its name and the file's naming of it, before the file's first byte
  // changes.
  os::writeAt(journal_.get(), dataLength_, record_.encode());
  flushFile(journal_.get());
  if (!os::flushFolderToDevice(folder_.get())) throw std::system_error(systemError(errno), "fsync failed");
  flushFile(file_);
  // Room for a longer content is had before any byte changes, so that a full disk leaves the file
  // as it was.
  reserveRoom(file_, record_.oldSize, newSize);
  // From here the sealed journal holds the rewrite: a failure leaves it to the file's next open.
  applied_ = true;
  writeInto(file_, journal_.get(), record_);
  ::fremovexattr(file_, kJournalAttribute);
  removeJournal();
  // A journal that came back after a power cut would find the file whole and be set aside.
  os::flushFolderToDevice(folder_.get());
}

RewriteJournal::Left RewriteJournal::finishLeft(int file, const fs::path& name, std::error_code unwritable) {
  const struct stat status = statusOf(file);
  const bool writable = !unwritable;
  const std::optional<std::string> value = journalAttributeOf(file);
  const std::optional<JournalAttribute> attribute = value ? JournalAttribute::parse(*value) : std::nullopt;
  // An older build's naming of its journal, which this one does not look for, or none of this
  // system's.
  if (value && !attribute && writable) ::fremovexattr(file, kJournalAttribute);
  // Where its name leads, then where its attribute does.
  const std::vector<SoughtPlace> places = journalPlacesOf(name, attribute);
  Left left = Left::none;
  // Whether a place the attribute names holds its journal; else whether one holds anything else, so
  // that the journal is not there (and the attribute leads nowhere), and why none could be looked at.
  bool attributeLeads = false;
  bool attributeMisses = false;
  const bool sought = std::any_of(places.begin(), places.end(), [](const SoughtPlace& place) { return place.byAttribute; });
  // Where none is sought, the journal lies in another user's folder for journals.
  int unreached = sought ? ENOENT : EACCES;
  for (const SoughtPlace& place : places) {
    const Lying lying = lookAt(place.place, name, status);
    if (lying.what != Lying::What::journal) {
      if (place.byAttribute && lying.what == Lying::What::other) attributeMisses = true;
      if (place.byAttribute && lying.what == Lying::What::nothing && lying.error != ENOENT) unreached = lying.error;
      continue;
    }
    const int journal = lying.journal.get();
    if (!lockUnlessHeld(journal)) return Left::writerLives;
    const std::optional<RewriteRecord> record = sealedRecord(journal, static_cast<std::uint64_t>(statusOf(journal).st_size));
    // Found through the attribute alone, a journal is this system's for certain only where it carries
    // the attribute's token: in its record, or, never sealed, from its creation.
    const bool named = attribute && (record ? record->token : tokenCarried(journal)) == attribute->token;
    if (place.byAttribute && !named) attributeMisses = true;
    if (!place.byName && !named) continue;
    attributeLeads = attributeLeads || named;
    // One beside a name that another file has now stays for that one, a copy that may still need it.
    const bool mayGo = writable && (place.byName || ownerBeside(lying.folder.get(), lying.name, status) != Owner::another);
    // Never sealed: its writer died before the file changed.
    if (!record) {
      if (writable && named) ::fremovexattr(file, kJournalAttribute);
      if (mayGo) setAside(lying);
      left = Left::setAside;
      continue;
    }
    const Verdict verdict = examine(file, *record, static_cast<std::uint64_t>(statusOf(file).st_size));
    if (verdict == Verdict::torn) {
      if (!writable) {
        throw UnmendedRewrite(name, "was left torn by a rewrite that was stopped part way, and its journal " + place.place.path().string() +
                                        " cannot be applied now",
                              unwritable);
      }
      writeInto(file, journal, *record);
    }
    // The attribute first: one that names no journal would make the file refuse its reads.
    if (writable && named) ::fremovexattr(file, kJournalAttribute);
    if (mayGo) setAside(lying);
    if (verdict == Verdict::torn) return Left::finished;
    left = Left::setAside;
  }
  if (attribute && !attributeLeads) {
    // Where its journal would lie lies something else, and every other place it names could be
    // looked at: no open will find the journal there again.
    if (attributeMisses && unreached == ENOENT) {
      if (writable) ::fremovexattr(file, kJournalAttribute);
      return left;
    }
    throw UnmendedRewrite(name, "may be torn by a rewrite that was stopped part way, and its journal " +
                                    attribute->path.string() + " cannot be reached from here",
                          systemError(unreached));
  }
  return left;
}

}  // namespace tessaro::files
