/*
 * Keeps a folder of simulated device nodes on disk: a node file per interface under the nodes
 * subfolder, a matching input file under the input subfolder, and a change log of records in the
 * root. Writers first open the three folders with OpenFolders, then hold NodesLock on the root for
 * the whole update, so node files, inputs and log records change together. SyncDriveNodes derives
 * the wanted nodes from the drives with NodesOfDrive and DeviceNodeName, removes stale drive
 * nodes, writes new or changed ones, then appends one notification per changed drive. Broadcasts
 * store their data block under broadcasts, named by the log size, before appending the record that
 * points at it.
 */
#include "devices/simulated/device_nodes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <set>
#include <system_error>

#include "devices/simulated/drive_store.h"
#include "platform/posix/record_log.h"
#include "platform/posix/small_files.h"
#include "platform/posix/win32_errno.h"
#include "platform/text.h"

namespace korvex::simulated {
namespace {

using posix::AppendLogRecord;
using posix::AppendLogRecordAt;
using posix::EnsureFolderAt;
using posix::OpenFolderAt;
using posix::ReadSmallFileAt;
using posix::ReplaceFileAt;
using posix::UniqueFd;
using posix::Win32ErrorFromErrno;

// Lock file in the node folder's root; its name starts with '.', as the temporary files' names do.
constexpr char kLockFile[] = ".lock";
constexpr char kTempPrefix[] = ".tmp.";
// Cap on a node file's size passed to ReadSmallFileAt; FormatDeviceNode's few short lines fit well
// under it.
constexpr size_t kMaxNodeFileBytes = 4096;

// Node name prefixes, one per kind; IsDriveNodeName tells drive nodes from stray ones by the first
// two.
constexpr std::string_view kFrontPanelPrefix = "1394#KVX_FRONT_PANEL#";
constexpr std::string_view kDriveHidPrefix = "HID#KVX_TAPSTONE#";
constexpr std::string_view kStrayHidPrefix = "HID#STRAY#";
// Prefix turning a node name into an interface path and back, as in DeviceNodePath and
// DeviceNodeNameOfPath.
constexpr std::wstring_view kPathPrefix = L"\\\\?\\";

// Ties a kind to the word FormatDeviceNode writes after "kind=" and to the prefix of its node
// names.
struct KindName {
  DeviceNodeKind kind;
  std::string_view name;
  std::string_view prefix;
};
constexpr KindName kKinds[] = {
    {DeviceNodeKind::kFrontPanel, "front-panel", kFrontPanelPrefix},
    {DeviceNodeKind::kDriveHid, "drive-hid", kDriveHidPrefix},
    {DeviceNodeKind::kStrayHid, "stray-hid", kStrayHidPrefix},
};

// Looks up a kind's entry; a value outside the table falls back to the front-panel entry, so
// callers always get a name and prefix.
const KindName& KindOf(DeviceNodeKind kind) {
  for (const KindName& entry : kKinds) {
    if (entry.kind == kind) return entry;
  }
  return kKinds[0];
}

// True for front-panel and drive HID names only; SyncDriveNodes uses it so that stray HID nodes
// are never removed there.
bool IsDriveNodeName(std::string_view name) {
  return name.starts_with(kFrontPanelPrefix) ||
         name.starts_with(kDriveHidPrefix);
}

// Holds the node folder's lock (flock) while it lives.
class NodesLock {
 public:
  // Opens or creates the lock file relative to the root's descriptor; O_NOFOLLOW keeps a symlink
  // named .lock from being opened.
  explicit NodesLock(int folder)
      : fd_(::openat(folder, kLockFile,
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644)) {
    // A failed open is kept in error_ and no lock is taken; callers must check error() before
    // touching the folder.
    if (!fd_.valid()) {
      error_ = Win32ErrorFromErrno(errno);
      return;
    }
    // flock blocks until the lock is free; an interrupted wait (EINTR) is retried, any other
    // failure is recorded and the lock is not held.
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = Win32ErrorFromErrno(errno);
        return;
      }
    }
  }
  Win32Error error() const { return error_; }

 private:
  UniqueFd fd_;  // closing it lets go of the lock
  Win32Error error_ = kErrorSuccess;
};

// True when an entry of that name is there at all, a symlink included, since the link itself is
// examined and not followed.
bool Exists(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Reads a node file and parses it; text gets the raw bytes even when parsing fails, which
// SyncDriveNodes compares with the text it wants. Unparseable text gives kErrorInvalidData, not a
// not-found error.
Win32Error ReadNodeAt(int nodes, const std::string& name, DeviceNode* node,
                      std::string* text) {
  if (Win32Error error =
          ReadSmallFileAt(nodes, name.c_str(), kMaxNodeFileBytes, text)) {
    return error;
  }
  return ParseDeviceNode(*text, node) ? kErrorSuccess : kErrorInvalidData;
}

// The node folder's two subfolders.
struct Folders {
  // root holds the lock file and change log; nodes and input are opened relative to it.
  UniqueFd root;
  UniqueFd nodes;
  UniqueFd input;
};

// Opens root, then nodes, then input, stopping at the first failure with errno converted; on
// failure the fields already opened stay set and close with folders.
Win32Error OpenFolders(const std::filesystem::path& folder, bool create,
                       Folders* folders) {
  folders->root = OpenDeviceNodesFolder(folder, create);
  if (!folders->root.valid()) return Win32ErrorFromErrno(errno);
  folders->nodes = OpenFolderAt(folders->root.get(), kNodesFolder);
  if (!folders->nodes.valid()) return Win32ErrorFromErrno(errno);
  folders->input = OpenFolderAt(folders->root.get(), kInputFolder);
  if (!folders->input.valid()) return Win32ErrorFromErrno(errno);
  return kErrorSuccess;
}

// Removes the node first, so that no one finds it any more, then its
// input, which ends the reads pending on it.
void RemoveNode(const Folders& folders, const std::string& name) {
  ::unlinkat(folders.nodes.get(), name.c_str(), 0);
  ::unlinkat(folders.input.get(), name.c_str(), 0);
}

// A node that arrives gets a new, empty input: a handle of an earlier
// arrival keeps the old one and stays dead.
Win32Error CreateNode(const Folders& folders, const std::string& name,
                      const std::string& text) {
  ::unlinkat(folders.input.get(), name.c_str(), 0);
  // The input is created before the node file is written, so a node that can be found always has
  // its input. O_EXCL succeeds because the earlier unlinkat removed any old input; only the
  // descriptor is needed, and it closes at once.
  UniqueFd input(::openat(folders.input.get(), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0644));
  if (!input.valid()) return Win32ErrorFromErrno(errno);
  // The node text goes through a ".tmp." file, whose leading dot keeps NodeNames from listing it.
  const std::string temp = kTempPrefix + name;
  return ReplaceFileAt(folders.nodes.get(), name.c_str(), temp.c_str(), text);
}

// Appends one log record whose payload is the event's four bytes, least significant first:
// 0x00000007 gives 07 00 00 00.
Win32Error AppendDeviceChange(const Folders& folders, uint32_t event) {
  UniqueFd log(::openat(folders.root.get(), kChangesLog,
                        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                        0644));
  if (!log.valid()) return Win32ErrorFromErrno(errno);
  const uint8_t payload[4] = {
      static_cast<uint8_t>(event), static_cast<uint8_t>(event >> 8),
      static_cast<uint8_t>(event >> 16), static_cast<uint8_t>(event >> 24)};
  return AppendLogRecord(log.get(), payload);
}

// Lists an open folder by duplicating its descriptor, since fdopendir takes ownership of the one
// it is given and closedir closes it; nodes stays open for the caller.
std::vector<std::string> NodeNames(int nodes) {
  std::vector<std::string> names;
  const int listing_fd = ::dup(nodes);
  // Listing failures give an empty list, not an error; callers then see no nodes.
  if (listing_fd < 0) return names;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return names;
  }
  ::rewinddir(listing);
  while (const dirent* entry = ::readdir(listing)) {
    // Skips ".", "..", temporary files and any other name starting with '.'.
    if (entry->d_name[0] == '.') continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  // Sorted, so names come out in the same order every time whatever order readdir gives.
  std::sort(names.begin(), names.end());
  return names;
}

// First drive with that serial, or null when before has none, as for a drive that is new in after.
const SimulatedDrive* FindDrive(const std::vector<SimulatedDrive>& drives,
                                std::wstring_view serial) {
  for (const SimulatedDrive& drive : drives) {
    if (drive.serial == serial) return &drive;
  }
  return nullptr;
}

// The attached drives with the interfaces they present.
std::map<std::wstring, std::vector<DeviceNode>> Presence(
    const std::vector<SimulatedDrive>& drives) {
  // Maps each attached drive's serial to its nodes; comparing two of these catches drives that
  // arrived or left and any change in a drive's node fields, since DeviceNode compares every
  // field.
  std::map<std::wstring, std::vector<DeviceNode>> present;
  for (const SimulatedDrive& drive : drives) {
    if (drive.attached) present[drive.serial] = NodesOfDrive(drive);
  }
  return present;
}

}  // namespace

// Front panels use their own 1394 class; both HID kinds share the HID class.
Guid InterfaceClassOf(DeviceNodeKind kind) {
  return kind == DeviceNodeKind::kFrontPanel ? kKvx1394FrontPanelClass
                                             : kHidInterfaceClass;
}

// Built as kind prefix, the key's folder-name form from SerialFolderName, "#", and the class GUID
// text. An empty part means the key cannot name a file, and the whole name is then empty.
std::string DeviceNodeName(DeviceNodeKind kind, std::wstring_view key) {
  const std::string part = SerialFolderName(key);
  if (part.empty()) return {};
  return std::string(KindOf(kind).prefix) + part + "#" +
         EncodeUtf8(FormatGuid(InterfaceClassOf(kind)));
}

std::wstring DeviceNodePath(std::string_view name) {
  return std::wstring(kPathPrefix) + DecodeUtf8(name);
}

// Reverses DeviceNodePath, rejecting empty names, names starting with '.', and names holding '/'
// or NUL, so a path cannot name the lock or temporary files or reach outside the nodes folder.
std::string DeviceNodeNameOfPath(std::wstring_view path) {
  if (!path.starts_with(kPathPrefix)) return {};
  const std::string name = EncodeUtf8(path.substr(kPathPrefix.size()));
  if (name.empty() || name.front() == '.' ||
      name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return {};
  }
  return name;
}

// Lines always come in this order, and optional fields are left out when unset, so equal nodes
// give equal text; SyncDriveNodes relies on that to skip rewriting unchanged nodes.
std::string FormatDeviceNode(const DeviceNode& node) {
  std::string text = "kind=" + std::string(KindOf(node.kind).name) + "\n";
  text += "key=" + EncodeUtf8(node.key) + "\n";
  text += std::string("old_driver=") + (node.old_driver ? "1" : "0") + "\n";
  if (node.manufacturer) {
    text += "manufacturer=" + EncodeUtf8(*node.manufacturer) + "\n";
  }
  if (node.serial_string) {
    text += "serial_string=" + EncodeUtf8(*node.serial_string) + "\n";
  }
  return text;
}

// Parses into a local copy and writes node only on success, so a rejected text leaves node as it
// was.
bool ParseDeviceNode(std::string_view text, DeviceNode* node) {
  DeviceNode parsed;
  bool have_kind = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may end without a newline; npos then consumes the rest of the text.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    const size_t equals = line.find('=');
    // Blank lines are skipped, but any other line without '=' rejects the whole text; unknown keys
    // are ignored.
    if (equals == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "kind") {
      for (const KindName& entry : kKinds) {
        if (entry.name != value) continue;
        parsed.kind = entry.kind;
        // have_kind stays true once set, so a later unknown kind line is accepted if an earlier
        // one matched.
        have_kind = true;
      }
      if (!have_kind) return false;
    } else if (key == "key") {
      parsed.key = DecodeUtf8(value);
    } else if (key == "old_driver") {
      // Only "1" sets the flag; any other value clears it.
      parsed.old_driver = value == "1";
    } else if (key == "manufacturer") {
      parsed.manufacturer = DecodeUtf8(value);
    } else if (key == "serial_string") {
      parsed.serial_string = DecodeUtf8(value);
    }
  }
  // kind and a non-empty key are required; the other fields keep their defaults when absent.
  if (!have_kind || parsed.key.empty()) return false;
  *node = std::move(parsed);
  return true;
}

// A detached drive has no nodes. An attached drive has up to two: front panel then HID, each when
// its panel has that interface.
std::vector<DeviceNode> NodesOfDrive(const SimulatedDrive& drive) {
  std::vector<DeviceNode> nodes;
  if (!drive.attached) return nodes;
  const SimulatedPanel& panel = drive.panel;
  if (panel.front_panel_1394) {
    DeviceNode node;
    node.kind = DeviceNodeKind::kFrontPanel;
    node.key = drive.serial;
    node.old_driver = panel.old_driver;
    nodes.push_back(node);
  }
  if (panel.hid) {
    DeviceNode node;
    node.kind = DeviceNodeKind::kDriveHid;
    node.key = drive.serial;
    if (!panel.hid_manufacturer.empty()) {
      node.manufacturer = panel.hid_manufacturer;
    }
    // The HID serial string falls back to the drive serial when the panel gives none; an empty
    // manufacturer stays unset.
    node.serial_string =
        panel.hid_serial.empty() ? drive.serial : panel.hid_serial;
    nodes.push_back(node);
  }
  return nodes;
}

std::filesystem::path DeviceNodesFolder(
    const std::filesystem::path& machine_root) {
  return machine_root / "run" / "kvxdev";
}

// create_directories errors are ignored: the open that follows reports a folder that is still
// missing.
UniqueFd OpenDeviceNodesFolder(const std::filesystem::path& folder,
                               bool create) {
  if (create) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
  }
  UniqueFd root(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Without create, the subfolders are not checked here; callers open them and handle their
  // absence.
  if (!root.valid() || !create) return root;
  if (EnsureFolderAt(root.get(), kNodesFolder) != kErrorSuccess ||
      EnsureFolderAt(root.get(), kInputFolder) != kErrorSuccess) {
    // A failed subfolder creation is reported to callers as EACCES, since they convert errno to an
    // error.
    errno = EACCES;
    return UniqueFd();
  }
  return root;
}

// Every failure to find, open or parse is folded into kErrorFileNotFound, except read errors other
// than path-not-found, which pass through.
Win32Error ReadDeviceNode(const std::filesystem::path& folder,
                          const std::string& name, DeviceNode* node) {
  UniqueFd root = OpenDeviceNodesFolder(folder, false);
  if (!root.valid()) return kErrorFileNotFound;
  UniqueFd nodes = OpenFolderAt(root.get(), kNodesFolder);
  if (!nodes.valid()) return kErrorFileNotFound;
  std::string text;
  if (Win32Error error = ReadSmallFileAt(nodes.get(), name.c_str(),
                                         kMaxNodeFileBytes, &text)) {
    return error == kErrorPathNotFound ? kErrorFileNotFound : error;
  }
  return ParseDeviceNode(text, node) ? kErrorSuccess : kErrorFileNotFound;
}

Win32Error ListDeviceNodes(
    const std::filesystem::path& folder,
    std::vector<std::pair<std::string, DeviceNode>>* nodes) {
  // Cleared first, so on every return nodes holds only this call's results.
  nodes->clear();
  UniqueFd root = OpenDeviceNodesFolder(folder, false);
  if (!root.valid()) {
    // A missing folder or nodes subfolder is no error: nothing has been created yet, so the list
    // is empty.
    return errno == ENOENT ? kErrorSuccess : Win32ErrorFromErrno(errno);
  }
  UniqueFd listed = OpenFolderAt(root.get(), kNodesFolder);
  if (!listed.valid()) {
    return errno == ENOENT ? kErrorSuccess : Win32ErrorFromErrno(errno);
  }
  for (const std::string& name : NodeNames(listed.get())) {
    DeviceNode node;
    std::string text;
    // Unreadable or unparseable nodes are left out silently; the names are sorted, so the list is
    // in name order.
    if (ReadNodeAt(listed.get(), name, &node, &text) == kErrorSuccess) {
      nodes->emplace_back(name, std::move(node));
    }
  }
  return kErrorSuccess;
}

bool VolumesMoved(const SimulatedDrive& before, const SimulatedDrive& after) {
  // A drive that was or is detached moves no volumes here; the presence comparison covers arrival
  // and departure.
  if (!before.attached || !after.attached) return false;
  if (before.flags.locked != after.flags.locked) return true;
  // Locking or unlocking counts as a move; both locked counts as none even if the volume lists
  // differ; both unlocked counts only when the volumes differ.
  return !after.flags.locked && before.volumes != after.volumes;
}

bool DeviceChangeDue(const std::vector<SimulatedDrive>& before,
                     const std::vector<SimulatedDrive>& after) {
  // Any difference in attached drives or their nodes settles it without checking volumes.
  if (Presence(before) != Presence(after)) return true;
  return std::any_of(after.begin(), after.end(), [&](const SimulatedDrive& d) {
    // Only drives present in both lists are checked; a serial new in after has no old state to
    // compare.
    const SimulatedDrive* old = FindDrive(before, d.serial);
    return old != nullptr && VolumesMoved(*old, d);
  });
}

// Everything below runs under the lock, from reading node files to appending notifications.
Win32Error SyncDriveNodes(const std::filesystem::path& folder,
                          const std::vector<SimulatedDrive>& before,
                          const std::vector<SimulatedDrive>& after) {
  Folders folders;
  if (Win32Error error = OpenFolders(folder, true, &folders)) return error;
  NodesLock lock(folders.root.get());
  if (lock.error() != kErrorSuccess) return lock.error();

  // Node name to wanted node; emplace keeps the first node when two drives give the same name.
  std::map<std::string, DeviceNode> wanted;
  for (const SimulatedDrive& drive : after) {
    for (const DeviceNode& node : NodesOfDrive(drive)) {
      wanted.emplace(DeviceNodeName(node.kind, node.key), node);
    }
  }

  // Drives (or node names, for a node that cannot be read) to announce.
  std::set<std::wstring> changed;
  // Serials of drives that left, announced with kDbtDeviceRemoveComplete before the nodes-changed
  // event.
  std::set<std::wstring> removed;
  std::map<std::wstring, bool> was_attached;
  for (const SimulatedDrive& drive : before) {
    was_attached[drive.serial] = drive.attached;
  }
  for (const SimulatedDrive& drive : after) {
    // operator[] gives false for a serial absent from before, so a new attached drive counts as an
    // arrival; a new detached drive counts as none.
    if (was_attached[drive.serial] != drive.attached) {
      changed.insert(drive.serial);
      if (!drive.attached) removed.insert(drive.serial);
    }
    const SimulatedDrive* old = FindDrive(before, drive.serial);
    if (old != nullptr && VolumesMoved(*old, drive)) {
      changed.insert(drive.serial);
    }
  }

  // Keeps the first write error while the remaining nodes are still processed.
  Win32Error result = kErrorSuccess;
  for (const std::string& name : NodeNames(folders.nodes.get())) {
    // Stray nodes and wanted nodes stay; every other drive node is removed.
    if (!IsDriveNodeName(name) || wanted.contains(name)) continue;
    DeviceNode node;
    std::string text;
    const bool known =
        ReadNodeAt(folders.nodes.get(), name, &node, &text) == kErrorSuccess;
    RemoveNode(folders, name);
    // A readable node is announced under its key; an unreadable one under its file name decoded
    // from UTF-8.
    changed.insert(known ? node.key : DecodeUtf8(name));
  }
  for (const auto& [name, node] : wanted) {
    const std::string text = FormatDeviceNode(node);
    DeviceNode current;
    std::string current_text;
    const Win32Error read =
        ReadNodeAt(folders.nodes.get(), name, &current, &current_text);
    Win32Error error = kErrorSuccess;
    // Only a missing node is created and announced; a node whose text differs, unparseable text
    // included, is rewritten in place with no announcement and its input kept.
    if (read == kErrorFileNotFound) {
      error = CreateNode(folders, name, text);
      changed.insert(node.key);
    } else if (current_text != text) {
      const std::string temp = kTempPrefix + name;
      error =
          ReplaceFileAt(folders.nodes.get(), name.c_str(), temp.c_str(), text);
    }
    if (error != kErrorSuccess && result == kErrorSuccess) result = error;
  }
  // changed is a set, so each drive gets its notifications once; for instance a drive that left
  // and lost both nodes gives one remove-complete and one nodes-changed record.
  for (const std::wstring& key : changed) {
    Win32Error error = kErrorSuccess;
    if (removed.contains(key)) {
      error = AppendDeviceChange(folders, kDbtDeviceRemoveComplete);
    }
    if (error == kErrorSuccess) {
      error = AppendDeviceChange(folders, kDbtDevNodesChanged);
    }
    // The first failed append stops the loop, so later drives are not announced.
    if (error != kErrorSuccess) {
      if (result == kErrorSuccess) result = error;
      break;
    }
  }
  return result;
}

Win32Error AddStrayNode(const std::filesystem::path& folder,
                        const DeviceNode& node) {
  const std::string name = DeviceNodeName(node.kind, node.key);
  // Only stray HID nodes may be added here, and only for keys that make a name.
  if (node.kind != DeviceNodeKind::kStrayHid || name.empty()) {
    return kErrorInvalidParameter;
  }
  Folders folders;
  if (Win32Error error = OpenFolders(folder, true, &folders)) return error;
  NodesLock lock(folders.root.get());
  if (lock.error() != kErrorSuccess) return lock.error();
  // Checked under the lock, so two adders cannot both create the same node.
  if (Exists(folders.nodes.get(), name)) return kErrorAlreadyExists;
  if (Win32Error error = CreateNode(folders, name, FormatDeviceNode(node))) {
    // A failed create removes whatever it left, input included, before returning its error.
    RemoveNode(folders, name);
    return error;
  }
  return AppendDeviceChange(folders, kDbtDevNodesChanged);
}

Win32Error RemoveStrayNode(const std::filesystem::path& folder,
                           std::wstring_view key) {
  const std::string name = DeviceNodeName(DeviceNodeKind::kStrayHid, key);
  // A key that cannot make a name can have no node, so it counts as not found.
  if (name.empty()) return kErrorFileNotFound;
  Folders folders;
  // With create false, a missing folder tree is not created and reads as not found.
  if (Win32Error error = OpenFolders(folder, false, &folders)) {
    return error == kErrorPathNotFound ? kErrorFileNotFound : error;
  }
  NodesLock lock(folders.root.get());
  if (lock.error() != kErrorSuccess) return lock.error();
  if (!Exists(folders.nodes.get(), name)) return kErrorFileNotFound;
  RemoveNode(folders, name);
  return AppendDeviceChange(folders, kDbtDevNodesChanged);
}

Win32Error AppendBroadcast(const std::filesystem::path& folder,
                           std::span<const uint8_t> block) {
  // Empty blocks and blocks over kMaxDeviceEventBytes are rejected before anything on disk
  // changes.
  if (block.empty() || block.size() > kMaxDeviceEventBytes) {
    return kErrorInvalidParameter;
  }
  Folders folders;
  if (Win32Error error = OpenFolders(folder, true, &folders)) return error;
  NodesLock lock(folders.root.get());
  if (lock.error() != kErrorSuccess) return lock.error();
  UniqueFd log(::openat(folders.root.get(), kChangesLog,
                        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                        0644));
  if (!log.valid()) return Win32ErrorFromErrno(errno);
  struct stat info {};
  if (::fstat(log.get(), &info) != 0) return Win32ErrorFromErrno(errno);
  // Under the lock the log only grows: its size names this broadcast once.
  const uint64_t position = static_cast<uint64_t>(info.st_size);
  if (Win32Error error =
          EnsureFolderAt(folders.root.get(), kBroadcastsFolder)) {
    return error;
  }
  UniqueFd broadcasts = OpenFolderAt(folders.root.get(), kBroadcastsFolder);
  if (!broadcasts.valid()) return Win32ErrorFromErrno(errno);
  // The block's file is named by the log size in decimal, e.g. 1200, the offset the broadcast's
  // record will start at.
  const std::string name = std::to_string(position);
  const std::string temp = kTempPrefix + name;
  // The block is written before the record, so a watcher that sees the record can read its block.
  if (Win32Error error = ReplaceFileAt(
          broadcasts.get(), name.c_str(), temp.c_str(),
          std::string_view(reinterpret_cast<const char*>(block.data()),
                           block.size()))) {
    return error;
  }
  // Only the newest blocks are kept: a watcher reads a block as soon as
  // its record is written, and the folder must not grow without end.
  std::vector<uint64_t> kept;
  for (const std::string& entry : NodeNames(broadcasts.get())) {
    uint64_t at = 0;
    const auto parsed =
        std::from_chars(entry.data(), entry.data() + entry.size(), at);
    // Only entries that are entirely digits count; others are neither kept nor removed.
    if (parsed.ec == std::errc() && parsed.ptr == entry.data() + entry.size()) {
      kept.push_back(at);
    }
  }
  std::sort(kept.begin(), kept.end());
  // Removes all but the kKeptBroadcasts highest positions: with 66 blocks, i runs 0 and 1,
  // removing the two oldest.
  for (size_t i = 0; i + kKeptBroadcasts < kept.size(); ++i) {
    ::unlinkat(broadcasts.get(), std::to_string(kept[i]).c_str(), 0);
  }
  // The record is the event's 4 bytes then the position's 8 bytes, each least significant first.
  uint8_t record[kBroadcastRecordBytes];
  for (size_t i = 0; i < 4; ++i) {
    record[i] = static_cast<uint8_t>(kDbtUserDefined >> (8 * i));
  }
  for (size_t i = 0; i < 8; ++i) {
    record[4 + i] = static_cast<uint8_t>(position >> (8 * i));
  }
  return AppendLogRecord(log.get(), record);
}

// Reads broadcasts/<position> as AppendBroadcast named it; a pruned or unknown position gives the
// read's error.
Win32Error ReadBroadcast(const std::filesystem::path& folder, uint64_t position,
                         std::string* block) {
  UniqueFd root = OpenDeviceNodesFolder(folder, false);
  if (!root.valid()) return Win32ErrorFromErrno(errno);
  UniqueFd broadcasts = OpenFolderAt(root.get(), kBroadcastsFolder);
  if (!broadcasts.valid()) return Win32ErrorFromErrno(errno);
  return ReadSmallFileAt(broadcasts.get(), std::to_string(position).c_str(),
                         kMaxDeviceEventBytes, block);
}

// Takes no lock, and the record goes to input/<name>; a missing folder tree reads as not found.
Win32Error AppendNodeInput(const std::filesystem::path& folder,
                           std::string_view name,
                           std::span<const uint8_t> payload) {
  Folders folders;
  if (Win32Error error = OpenFolders(folder, false, &folders)) {
    return error == kErrorPathNotFound ? kErrorFileNotFound : error;
  }
  return AppendLogRecordAt(folders.input.get(), std::string(name).c_str(),
                           payload);
}

}  // namespace korvex::simulated
