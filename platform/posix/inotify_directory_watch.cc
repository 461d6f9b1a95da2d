/*
 * Watches a host folder tree with one inotify descriptor and one watch per folder, turning the raw
 * events into WatchChange records whose paths are Windows paths under the watched root. path_of_
 * and wd_of_ map watch descriptors and relative folder paths both ways; moved_from_ holds the
 * first half of a rename until its second half, matched by cookie, arrives or fails to arrive.
 * Every emitting helper writes to out_, so it must point at a WatchRead, as it does during Start
 * and Read. Watch creates the watch, calls Start, then PublishState; after that, a caller waits on
 * WaitHandle and calls Read.
 */
#include "platform/posix/inotify_directory_watch.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix/attached_mounts.h"
#include "platform/posix/entry_attributes.h"
#include "platform/posix/epoll_completion_port.h"
#include "platform/posix/host_names.h"
#include "platform/posix/host_paths.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/win32_errno.h"

namespace korvex::posix {
namespace {

// IN_DELETE_SELF and IN_MOVE_SELF are included so that the root folder's own end can be seen.
constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                             IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                             IN_DELETE_SELF | IN_MOVE_SELF;
// Folders only, never through a link, and nothing more about a file once
// its last name is gone.
constexpr uint32_t kWatchMask =
    kEvents | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// The size of one read; ReadEvents keeps reading until the descriptor is drained, so a larger
// backlog takes more reads.
constexpr size_t kReadBufferSize = 64 * 1024;

// One record copied out of the read buffer; its name is cut at the first NUL, because inotify pads
// names with NULs.
struct RawEvent {
  int wd = -1;
  uint32_t mask = 0;
  uint32_t cookie = 0;
  std::string name;
};

// The first name of a rename, waiting for its second.
struct MovedFrom {
  uint32_t cookie = 0;
  std::string rel;
  bool folder = false;
};

// Relative paths use '/' between names and "" for the root itself, so Join("", "a") is "a" and
// Join("a", "b") is "a/b".
std::string Join(const std::string& rel, std::string_view name) {
  if (rel.empty()) return std::string(name);
  std::string joined = rel;
  joined += '/';
  joined += name;
  return joined;
}

std::string_view LastName(std::string_view rel) {
  const size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// A DirectoryWatch for one root folder and every folder below it that is neither hidden nor left
// out.
class InotifyWatch final : public DirectoryWatch {
 public:
  InotifyWatch(UniqueFd fd, std::string host_root, std::wstring root,
               WatchFilter filter)
      : fd_(std::move(fd)),
        host_root_(std::move(host_root)),
        root_(std::move(root)),
        filter_(std::move(filter)),
        buffer_(kReadBufferSize) {}

  // A failure to watch the root is returned as an error; failures below it only mark the watch
  // partial. Start collects them in a throwaway WatchRead and carries the rescan flag and its
  // reason over to the first Read. With report set to false, nothing that already exists is listed
  // as added.
  Win32Error Start() {
    root_wd_ = ::inotify_add_watch(fd_.get(), host_root_.c_str(), kWatchMask);
    if (root_wd_ < 0) return Win32ErrorForPath(errno, host_root_);
    Register(root_wd_, "");
    WatchRead ignored;
    out_ = &ignored;
    AddChildren("", false);
    out_ = nullptr;
    // A folder that could not be watched at the start is reported by the
    // first read.
    pending_rescan_ = ignored.rescan;
    pending_why_ = ignored.why;
    return kErrorSuccess;
  }

  intptr_t WaitHandle() const override { return fd_.get(); }

  // Handles everything readable now. If the batch ends with a rename's first name unpaired, Read
  // waits up to kRenamePairWait for more events before taking the name as moved out.
  WatchRead Read() override {
    WatchRead out;
    out_ = &out;
    if (pending_rescan_) {
      out.rescan = true;
      out.why = pending_why_;
      pending_rescan_ = false;
    }
    std::vector<RawEvent> events;
    ReadEvents(&events);
    for (;;) {
      for (const RawEvent& event : events) Handle(event);
      events.clear();
      // No wait is needed when no first name is pending or when the root has ended.
      if (!moved_from_ || ended_) break;
      // The second name of a rename may still be on its way.
      pollfd wait{fd_.get(), POLLIN, 0};
      // When the poll times out or the read finds nothing, the pending name is flushed as a
      // removal.
      if (::poll(&wait, 1, static_cast<int>(kRenamePairWait.count())) <= 0 ||
          !ReadEvents(&events)) {
        FlushMovedFrom();
        break;
      }
    }
    out.ended = ended_;
    out_ = nullptr;
    // Published after every read, so State shows the folder count as of the last read.
    PublishState();
    return out;
  }

  WatchState State() const override {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return state_;
  }

  void PublishState() {
    std::lock_guard<std::mutex> lock(state_mutex_);
    state_.folders = path_of_.size();
  }

 private:
  // Everything readable now; false when nothing was.
  bool ReadEvents(std::vector<RawEvent>* events) {
    bool any = false;
    for (;;) {
      // The descriptor was opened with IN_NONBLOCK, so once it is drained read fails with EAGAIN
      // and the loop ends.
      const ssize_t n = ::read(fd_.get(), buffer_.data(), buffer_.size());
      if (n <= 0) break;
      any = true;
      size_t at = 0;
      // Each record is a header followed by header.len bytes of name, and the loop stops at any
      // tail too short to hold a header.
      while (at + sizeof(inotify_event) <= static_cast<size_t>(n)) {
        inotify_event header;
        std::memcpy(&header, buffer_.data() + at, sizeof header);
        RawEvent event{header.wd, header.mask, header.cookie, {}};
        if (header.len > 0) {
          const char* name = buffer_.data() + at + sizeof header;
          event.name.assign(name, ::strnlen(name, header.len));
        }
        events->push_back(std::move(event));
        at += sizeof header + header.len;
      }
    }
    return any;
  }

  // Any event other than the IN_MOVED_TO with the pending cookie ends the wait for the pair, so
  // the held name is reported as removed before this event is handled.
  void Handle(const RawEvent& event) {
    if (moved_from_ &&
        !((event.mask & IN_MOVED_TO) && event.cookie == moved_from_->cookie)) {
      FlushMovedFrom();
    }
    // Events were lost, so a rescan is asked for instead of a change being guessed.
    if (event.mask & IN_Q_OVERFLOW) {
      NeedRescan(L"the host's change queue overflowed");
      return;
    }
    // IN_IGNORED means the kernel dropped the watch, for example because its folder was deleted;
    // when that watch is the root's, the whole watch ends.
    if (event.mask & IN_IGNORED) {
      if (event.wd == root_wd_) ended_ = true;
      Forget(event.wd);
      return;
    }
    auto found = path_of_.find(event.wd);
    if (found == path_of_.end()) return;  // a folder no longer watched
    if (event.name.empty()) {
      // About the watched folder itself: only the root's end counts; the
      // others are told by the folder above.
      if (event.wd == root_wd_ &&
          (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
        ended_ = true;
      }
      return;
    }
    // The changed entry's path relative to the root, formed from its folder's path and the event
    // name.
    const std::string rel = Join(found->second, event.name);
    const bool folder = (event.mask & IN_ISDIR) != 0;
    // The first name is only held; Renamed or FlushMovedFrom decides what it becomes.
    if (event.mask & IN_MOVED_FROM) {
      moved_from_ = MovedFrom{event.cookie, rel, folder};
      return;
    }
    if (event.mask & IN_MOVED_TO) {
      if (moved_from_) {
        MovedFrom from = std::move(*moved_from_);
        moved_from_.reset();
        Renamed(from, rel);
      } else {
        Appeared(rel, folder);
      }
      return;
    }
    // Creations, removals and modifications of left-out names are dropped here, before any change
    // is emitted.
    if (LeftOut(event.name)) return;
    if (event.mask & IN_CREATE) {
      Appeared(rel, folder);
    } else if (event.mask & IN_DELETE) {
      Emit(WatchAction::kRemoved, rel);
    } else if (folder && (event.mask & IN_ATTRIB)) {
      AttributesChanged(rel);
    } else if (event.mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE)) {
      Emit(WatchAction::kModified, rel);
    }
  }

  // A name that came: a file is added; a folder is watched and reported
  // with everything in it, which may have come before its watch.
  void Appeared(const std::string& rel, bool folder) {
    if (LeftOut(LastName(rel))) return;
    if (folder) {
      // Hidden folders are neither reported nor watched.
      if (IsHiddenFolder(rel)) return;
      Emit(WatchAction::kAdded, rel);
      // Reports the folder's contents too, because entries made before the new watch existed
      // produce no events.
      AddTree(rel, true);
    } else {
      Emit(WatchAction::kAdded, rel);
    }
  }

  // new_out also covers a folder that is hidden under its new name. If the new name is out, the
  // watches below are dropped; if the folder was watched, they move to the new path. The rename is
  // reported unless both names are left out.
  void Renamed(const MovedFrom& from, const std::string& rel) {
    const bool old_out = LeftOut(LastName(from.rel));
    const bool new_out =
        LeftOut(LastName(rel)) || (from.folder && IsHiddenFolder(rel));
    const bool watched = wd_of_.contains(from.rel);
    if (from.folder) {
      if (new_out) {
        RemoveTree(from.rel);
      } else if (watched) {
        MoveTree(from.rel, rel);
      }
    }
    if (!(old_out && new_out)) {
      out_->changes.push_back(
          {WatchAction::kRenamed, WindowsPath(rel), WindowsPath(from.rel)});
    }
    // A folder that was not watched under its old name (hidden or left
    // out) is watched now, with what it holds.
    if (from.folder && !new_out && !watched) AddTree(rel, true);
  }

  // The first name of a rename whose second did not come: moved out.
  void FlushMovedFrom() {
    if (!moved_from_) return;
    MovedFrom from = std::move(*moved_from_);
    moved_from_.reset();
    // A folder moved out of the tree takes its whole watched subtree with it.
    if (from.folder) RemoveTree(from.rel);
    if (!LeftOut(LastName(from.rel))) Emit(WatchAction::kRemoved, from.rel);
  }

  // A folder's attributes: it may have been hidden or shown.
  void AttributesChanged(const std::string& rel) {
    // A folder that became hidden loses its watches and is reported as modified. One that became
    // visible is reported as added together with its contents, with no modified record. Any other
    // attribute change is reported as modified only.
    const bool hidden = IsHiddenFolder(rel);
    const bool watched = wd_of_.contains(rel);
    if (hidden && watched) {
      RemoveTree(rel);
    } else if (!hidden && !watched) {
      Emit(WatchAction::kAdded, rel);
      AddTree(rel, true);
      return;
    }
    Emit(WatchAction::kModified, rel);
  }

  void Emit(WatchAction action, const std::string& rel) {
    std::wstring path = WindowsPath(rel);
    // Merges a modification into the record just before it when that record is an addition or
    // modification of the same path: create then IN_CLOSE_WRITE of a.txt gives one kAdded.
    if (action == WatchAction::kModified && !out_->changes.empty()) {
      const WatchChange& last = out_->changes.back();
      if ((last.action == WatchAction::kModified ||
           last.action == WatchAction::kAdded) &&
          last.path == path) {
        return;
      }
    }
    out_->changes.push_back({action, std::move(path), {}});
  }

  // Only the first reason of a read is kept.
  void NeedRescan(std::wstring why) {
    out_->rescan = true;
    if (out_->why.empty()) out_->why = std::move(why);
  }

  // Watches the folder `rel` and every folder below it; with `report`,
  // everything found is reported as added.
  void AddTree(const std::string& rel, bool report) {
    // This watches `rel` itself; AddChildren then handles the folders below it.
    const int wd =
        ::inotify_add_watch(fd_.get(), Host(rel).c_str(), kWatchMask);
    if (wd < 0) {
      WatchFailed(errno, rel);
      return;
    }
    Register(wd, rel);
    AddChildren(rel, report);
  }

  // A depth-first walk that uses an explicit stack. The top folder itself is never emitted here,
  // only what lies below it. O_NOFOLLOW keeps the walk from entering a linked folder.
  void AddChildren(const std::string& top, bool report) {
    std::vector<std::string> folders{top};
    while (!folders.empty()) {
      const std::string rel = std::move(folders.back());
      folders.pop_back();
      UniqueFd dir(::open(Host(rel).c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!dir.valid()) continue;
      const int dir_fd = dir.get();
      // fdopendir takes ownership of the descriptor, so it is released from the UniqueFd; dir_fd
      // stays valid for fstatat and openat until closedir.
      DIR* listing = ::fdopendir(dir.Release());
      if (listing == nullptr) {
        ::close(dir_fd);
        continue;
      }
      while (dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || LeftOut(name)) continue;
        unsigned char type = entry->d_type;
        // Some file systems leave d_type unset, so the type comes from fstatat without following
        // links; everything that is not a folder counts as a file.
        if (type == DT_UNKNOWN) {
          struct stat st;
          if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
          }
          type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        const std::string child = Join(rel, name);
        if (type != DT_DIR) {
          if (report) Emit(WatchAction::kAdded, child);
          continue;
        }
        // A hidden folder is skipped along with everything it holds.
        if (IsHiddenFolderAt(dir_fd, entry->d_name)) continue;
        const int wd =
            ::inotify_add_watch(fd_.get(), Host(child).c_str(), kWatchMask);
        // A child folder that cannot be watched is not walked into, but its siblings still are.
        if (wd < 0) {
          WatchFailed(errno, child);
          continue;
        }
        Register(wd, child);
        if (report) Emit(WatchAction::kAdded, child);
        folders.push_back(child);
      }
      ::closedir(listing);
    }
  }

  // The first failure becomes the watch's lasting partial reason in state_, and each failure also
  // asks for a rescan in the current read.
  void WatchFailed(int error, const std::string& rel) {
    // Gone, or not a folder any more: its removal is reported on its own.
    if (error == ENOENT || error == ENOTDIR) return;
    // ENOSPC from inotify_add_watch means the user's watch limit is used up.
    std::wstring why = error == ENOSPC
                           ? L"the host's watch limit is reached "
                             L"(fs.inotify.max_user_watches)"
                           : L"a folder cannot be watched (error " +
                                 std::to_wstring(Win32ErrorFromErrno(error)) +
                                 L")";
    why += L": " + WindowsPath(rel);
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      if (!state_.partly) {
        state_.partly = true;
        state_.why_partly = why;
      }
    }
    NeedRescan(std::move(why));
  }

  // inotify_add_watch gives back the same descriptor for an inode that is already watched, so an
  // entry the folder had under another path is dropped from wd_of_.
  void Register(int wd, const std::string& rel) {
    auto old = path_of_.find(wd);
    // The same folder under another name (a move the events did not tell).
    if (old != path_of_.end()) wd_of_.erase(old->second);
    path_of_[wd] = rel;
    wd_of_[rel] = wd;
  }

  // The path entry is erased only when it still maps to this descriptor, because a newer watch may
  // have taken over the path.
  void Forget(int wd) {
    auto found = path_of_.find(wd);
    if (found == path_of_.end()) return;
    auto by_path = wd_of_.find(found->second);
    if (by_path != wd_of_.end() && by_path->second == wd) wd_of_.erase(by_path);
    path_of_.erase(found);
  }

  // The watched folders at or below `rel`.
  std::vector<std::pair<std::string, int>> Tree(const std::string& rel) {
    std::vector<std::pair<std::string, int>> tree;
    if (auto top = wd_of_.find(rel); top != wd_of_.end()) tree.push_back(*top);
    const std::string prefix = rel + "/";
    for (auto it = wd_of_.lower_bound(prefix);
         it != wd_of_.end() && it->first.starts_with(prefix); ++it) {
      tree.push_back(*it);
    }
    return tree;
  }

  // Tree returns a copy, so the maps can be erased while iterating over it.
  void RemoveTree(const std::string& rel) {
    for (const auto& [path, wd] : Tree(rel)) {
      ::inotify_rm_watch(fd_.get(), wd);
      wd_of_.erase(path);
      path_of_.erase(wd);
    }
  }

  // A folder renamed inside the tree keeps its watches under its new name.
  void MoveTree(const std::string& from, const std::string& to) {
    const std::vector<std::pair<std::string, int>> tree = Tree(from);
    for (const auto& entry : tree) wd_of_.erase(entry.first);
    for (const auto& [path, wd] : tree) {
      std::string moved = to + path.substr(from.size());
      path_of_[wd] = moved;
      wd_of_[std::move(moved)] = wd;
    }
  }

  // Host names are converted to wide names first, so temporary-copy names and the caller's filter
  // are both judged on wide names.
  bool LeftOut(std::string_view host_name) const {
    const std::wstring name = WideNameFromHost(host_name);
    return IsTemporaryCopyName(name) ||
           (filter_.leaves_out_name && filter_.leaves_out_name(name));
  }

  // The hidden bit comes from the folder's DOS attributes; a folder that cannot be opened counts
  // as not hidden.
  bool IsHiddenFolder(const std::string& rel) const {
    UniqueFd dir(::open(Host(rel).c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return dir.valid() && (ReadDosBits(dir.get()) & kFileAttributeHidden) != 0;
  }

  static bool IsHiddenFolderAt(int dir_fd, const char* name) {
    UniqueFd dir(::openat(dir_fd, name,
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return dir.valid() && (ReadDosBits(dir.get()) & kFileAttributeHidden) != 0;
  }

  std::string Host(const std::string& rel) const {
    return rel.empty() ? host_root_ : JoinHostPath(host_root_, rel);
  }

  // Builds root_ followed by "\" and each converted name: with root_ "C:", "a/b" becomes "C:\a\b",
  // and "" gives root_ alone.
  std::wstring WindowsPath(const std::string& rel) const {
    std::wstring path = root_;
    size_t start = 0;
    while (start <= rel.size() && !rel.empty()) {
      size_t end = rel.find('/', start);
      if (end == std::string::npos) end = rel.size();
      path += L'\\';
      path +=
          WideNameFromHost(std::string_view(rel).substr(start, end - start));
      start = end + 1;
    }
    return path;
  }

  UniqueFd fd_;
  const std::string host_root_;
  const std::wstring root_;
  const WatchFilter filter_;
  std::vector<char> buffer_;
  // The root's descriptor, used to tell the end of the whole watch apart from the end of a
  // subfolder's watch.
  int root_wd_ = -1;
  // The descriptor to relative path map that turns events into paths.
  std::unordered_map<int, std::string> path_of_;
  // Ordered so that Tree can find a folder's subtree by prefix.
  std::map<std::string, int> wd_of_;
  // A rename's first name waiting for its second name.
  std::optional<MovedFrom> moved_from_;
  // Set once the root is deleted, moved or loses its watch; Read reports it in WatchRead::ended.
  bool ended_ = false;
  bool pending_rescan_ = false;
  std::wstring pending_why_;
  // The read under way.
  WatchRead* out_ = nullptr;
  // mutable so that State can lock it, since State is const.
  mutable std::mutex state_mutex_;
  WatchState state_;
};

class InotifyChangeNotification final : public ChangeNotification {
 public:
  explicit InotifyChangeNotification(AttachedVolumes* volumes)
      : mounts_(volumes) {}

  // Trailing backslashes are trimmed, but never below three characters, so "C:\" survives. After
  // resolving, "C:\" becomes "C:", so that WindowsPath's "\name" does not double the backslash.
  // Any resolving failure is reported as kErrorPathNotFound.
  Win32Error Watch(const std::wstring& folder, const WatchFilter& filter,
                   std::unique_ptr<DirectoryWatch>* watch) override {
    watch->reset();
    std::wstring root = folder;
    while (root.size() > 3 && root.back() == L'\\') root.pop_back();
    std::optional<std::string> host = HostPathFor(root, &mounts_);
    if (!host) return kErrorPathNotFound;
    // The descriptor must be non-blocking for ReadEvents to stop once it is drained.
    UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd.valid()) return Win32ErrorFromErrno(errno);
    if (root.size() == 3) root.pop_back();  // "C:" + "\name"
    auto made = std::make_unique<InotifyWatch>(std::move(fd), std::move(*host),
                                               std::move(root), filter);
    Win32Error error = made->Start();
    // On failure the watch object is destroyed here, which closes the descriptor; *watch stays
    // empty.
    if (error != kErrorSuccess) return error;
    made->PublishState();
    *watch = std::move(made);
    return kErrorSuccess;
  }

  std::unique_ptr<CompletionPort> NewPort() override {
    return NewEpollCompletionPort();
  }

 private:
  // Wraps the attached volumes so that HostPathFor also resolves letters of attached drives.
  AttachedMounts mounts_;
};

}  // namespace

std::unique_ptr<ChangeNotification> NewInotifyChangeNotification(
    AttachedVolumes* volumes) {
  return std::make_unique<InotifyChangeNotification>(volumes);
}

}  // namespace korvex::posix
