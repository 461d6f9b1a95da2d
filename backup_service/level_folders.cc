/*
 * Opens the history levels of a backup root, and the folders below them, without following links.
 * OpenDriveFolder walks a drive or share path one component at a time from the volume's own
 * folder. LevelFolders lists History once when it is built, then opens Level<n> on demand and
 * keeps each open folder by number. A LevelChain asks its parent chain, or LevelFolders at the
 * top, for the folder above at level n, then opens or makes its own name there and keeps it.
 * Returned Folder pointers point into these caches, and chains hold raw pointers, so holders must
 * outlive their users.
 */
#include "backup_service/level_folders.h"

#include "fileops/path_text.h"

namespace korvex {

// Example: "Level12" gives 12, while "Level012", "Level1", "Level" and "Level12a" give 0.
int LevelOfName(std::wstring_view name) {
  if (!name.starts_with(kLevelFolderPrefix)) return 0;
  std::wstring_view digits = name.substr(kLevelFolderPrefix.size());
  // With at most nine digits the sum stays within int, at most 999999999. Refusing a leading zero
  // gives each level exactly one name.
  if (digits.empty() || digits.size() > 9 || digits[0] == L'0') return 0;
  int level = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') return 0;
    level = level * 10 + (c - L'0');
  }
  return level >= 2 ? level : 0;
}

Win32Error OpenOrCreateFolder(Folder& parent, std::wstring_view name,
                              const Folder* like,
                              std::unique_ptr<Folder>* folder) {
  // Only a missing folder leads to creation. Any other error, such as a refused link, is returned
  // unchanged.
  Win32Error error = parent.OpenFolder(name, folder);
  if (error != kErrorPathNotFound && error != kErrorFileNotFound) return error;
  error = parent.CreateFolder(name, FolderCreation{.like = like}, folder);
  // Someone else made it meanwhile: what is there now is opened as usual.
  if (error == kErrorAlreadyExists) error = parent.OpenFolder(name, folder);
  return error;
}

Win32Error OpenDriveFolder(FileSystem& files, std::wstring_view path,
                           bool create, const Folder* like_last,
                           std::unique_ptr<Folder>* folder) {
  folder->reset();
  // volume is the length of the prefix opened in one piece: 2 for "D:\Backups\A", which opens
  // "D:\" and leaves "\Backups\A" to walk. When the text is neither a drive nor a share form, the
  // whole path is opened at once and nothing is walked.
  size_t volume = path.size();
  if (IsDriveForm(path)) {
    volume = 2;
  } else {
    std::wstring share;
    if (UncShareRoot(std::wstring(path) + L"\\", &share)) volume = share.size();
  }
  std::unique_ptr<Folder> at;
  Win32Error error = files.OpenFolderWithoutLinks(
      std::wstring(path.substr(0, volume)) + L"\\", &at);
  if (error != kErrorSuccess) return error;
  std::wstring_view rest = path.substr(volume);
  while (!rest.empty()) {
    // Runs of backslashes are skipped, so "D:\A\\B\" yields only "A" and "B", never an empty name.
    const size_t start = rest.find_first_not_of(L'\\');
    if (start == std::wstring_view::npos) break;
    rest.remove_prefix(start);
    size_t end = rest.find(L'\\');
    if (end == std::wstring_view::npos) end = rest.size();
    const std::wstring_view name = rest.substr(0, end);
    rest.remove_prefix(end);
    // A trailing separator still counts the final component as last, so that component takes
    // like_last.
    const bool last = rest.find_first_not_of(L'\\') == std::wstring_view::npos;
    std::unique_ptr<Folder> next;
    error = create ? OpenOrCreateFolder(*at, name, last ? like_last : nullptr,
                                        &next)
                   : at->OpenFolder(name, &next);
    if (error != kErrorSuccess) return error;
    // Only the newest folder is kept open; each step opens relative to the one before.
    at = std::move(next);
  }
  *folder = std::move(at);
  return kErrorSuccess;
}

LevelFolders::LevelFolders(std::unique_ptr<Folder> history)
    : history_(std::move(history)) {
  FindData entry;
  std::unique_ptr<FindHandle> listing;
  // If the listing fails, existing_ stays empty, but Level can still open or make levels and
  // records them.
  if (history_->List(&listing, &entry) != kErrorSuccess) return;
  do {
    // Links are no levels: they are never entered.
    if ((entry.attributes & kFileAttributeDirectory) == 0 ||
        (entry.attributes & kFileAttributeReparsePoint)) {
      continue;
    }
    const int level = LevelOfName(entry.name);
    if (level != 0) existing_.insert(level);
  } while (listing->FindNext(&entry) == kErrorSuccess);
}

LevelFolders::~LevelFolders() = default;

Win32Error LevelFolders::Level(int n, bool create, Folder** folder) {
  *folder = nullptr;
  // A level opened before comes from the map without a disk call. The map owns it for the life of
  // this object.
  if (auto found = open_.find(n); found != open_.end()) {
    *folder = found->second.get();
    return kErrorSuccess;
  }
  const std::wstring name =
      std::wstring(kLevelFolderPrefix) + std::to_wstring(n);
  std::unique_ptr<Folder> opened;
  Win32Error error = create
                         ? OpenOrCreateFolder(*history_, name, nullptr, &opened)
                         : history_->OpenFolder(name, &opened);
  if (error != kErrorSuccess) return error;
  // Levels made during the run join existing_ as well, so existing() stays current.
  existing_.insert(n);
  *folder = opened.get();
  open_.emplace(n, std::move(opened));
  return kErrorSuccess;
}

LevelChain::LevelChain(LevelFolders* levels, LevelChain* parent,
                       std::wstring name, const Folder* like)
    : levels_(levels), parent_(parent), name_(std::move(name)), like_(like) {}

LevelChain::~LevelChain() = default;

Win32Error LevelChain::At(int n, bool create, Folder** folder) {
  *folder = nullptr;
  // Without LevelFolders, every level number gives kErrorPathNotFound.
  if (levels_ == nullptr) return kErrorPathNotFound;
  for (auto& [level, open] : open_) {
    if (level == n) {
      *folder = open.get();
      return kErrorSuccess;
    }
  }
  Folder* above = nullptr;
  // The call climbs the parent chain to LevelFolders. Each chain opens only its own name, so three
  // nested folders cost three opens at a new level and none after that.
  Win32Error error = parent_ != nullptr ? parent_->At(n, create, &above)
                                        : levels_->Level(n, create, &above);
  if (error != kErrorSuccess) return error;
  // An empty name stands for the folder above itself, which is returned without a copy being kept
  // here.
  if (name_.empty()) {
    *folder = above;
    return kErrorSuccess;
  }
  std::unique_ptr<Folder> opened;
  // like_ sets the mode only of this chain's own folder. Folders above take the like_ of their own
  // chains.
  error = create ? OpenOrCreateFolder(*above, name_, like_, &opened)
                 : above->OpenFolder(name_, &opened);
  if (error != kErrorSuccess) return error;
  *folder = opened.get();
  open_.emplace_back(n, std::move(opened));
  return kErrorSuccess;
}

}  // namespace korvex
