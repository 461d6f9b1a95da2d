/*
 * Serves simulated device nodes from a node folder: enumeration, open handles and change
 * notification, plus the host side that feeds them input. A handle reads records from its node's
 * input log, starting after what was there at open. A read that finds no record and has an
 * Overlapped is finished later by a worker thread, which waits on an eventfd and, where one could
 * be made, an inotify watch of the input file. The change watch registers an inotify descriptor
 * with the event loop and, when it becomes readable, reads new change-log records and delivers
 * plain events and broadcasts whose block can still be read.
 */
#include "devices/simulated/simulated_device_interfaces.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "devices/simulated/device_nodes.h"
#include "platform/posix/record_log.h"
#include "platform/posix/small_files.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/win32_errno.h"
#include "platform/text.h"

namespace korvex::simulated {
namespace {

using posix::kMaxLogRecordBytes;
using posix::ReadLogRecord;
using posix::SkipLogRecords;
using posix::UniqueFd;
using posix::Win32ErrorFromErrno;

// A pending read also looks again this often, in case a wake-up was lost.
constexpr int kRecheckMs = 1000;
// How often a handle without inotify looks for its input.
constexpr int kPollPeriodMs = 100;

// Drains a non-blocking descriptor (inotify, eventfd).
void Drain(int fd) {
  char buffer[4096];
  // Reads until the non-blocking descriptor returns 0 or fails with nothing left, so every queued
  // event is consumed and the next poll blocks again.
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

// mutex_ guards position_, pending_ and stop_; at most one request is pending at a time, and the
// worker thread starts with the first read that must wait and runs until destruction.
class SimulatedDeviceHandle : public DeviceHandle {
 public:
  SimulatedDeviceHandle(DeviceNode node, UniqueFd input, UniqueFd inotify,
                        UniqueFd wake)
      : node_(std::move(node)),
        input_(std::move(input)),
        inotify_(std::move(inotify)),
        wake_(std::move(wake)) {
    // Input that arrived before the handle was opened is not its own.
    position_ = SkipLogRecords(input_.get(), 0);
  }

  // stop_ is set and any pending read aborted under the mutex, then both wake paths are used so
  // the worker leaves whichever of started_ or poll it is waiting in before the join.
  ~SimulatedDeviceHandle() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
      CompleteLocked(kErrorOperationAborted, 0);
    }
    started_.notify_all();
    Wake();
    if (worker_.joinable()) worker_.join();
  }

  Win32Error IoControl(uint32_t code, std::span<const uint8_t> /*input*/,
                       std::span<uint8_t> output, uint32_t* bytes_returned,
                       Overlapped* overlapped) override {
    // Only front-panel nodes take I/O controls.
    if (node_.kind != DeviceNodeKind::kFrontPanel) return kErrorInvalidFunction;
    std::unique_lock<std::mutex> lock(mutex_);
    // A second request while a read is pending would replace its Overlapped and buffer, so it is
    // refused.
    if (pending_) return kErrorBusy;
    if (Gone()) return kErrorDeviceNotConnected;
    switch (code) {
      case kIoctlReservePanelInput:
        if (node_.old_driver) return kErrorNotSupported;
        // Only one handle at a time may hold the panel's input.
        if (::flock(input_.get(), LOCK_EX | LOCK_NB) != 0) return kErrorBusy;
        return CompleteAtOnce(overlapped, 0, bytes_returned);
      case kIoctlFlushPanelInput:
        // Moves past every unread record, dropping input that arrived before the flush.
        position_ = SkipLogRecords(input_.get(), position_);
        return CompleteAtOnce(overlapped, 0, bytes_returned);
      case kIoctlGetDeviceInfo: {
        if (output.size() < kPanelDeviceInfoBytes) {
          return kErrorInsufficientBuffer;
        }
        // The zeroed bytes past the copied serial provide its terminating zero.
        std::fill(output.begin(), output.begin() + kPanelDeviceInfoBytes, 0);
        const uint32_t size = kPanelDeviceInfoBytes;
        std::memcpy(output.data(), &size, sizeof size);
        // The serial keeps a terminating zero within the 208 bytes.
        const std::string serial = EncodeUtf16Le(node_.key);
        const size_t room =
            kPanelDeviceInfoBytes - kPanelDeviceInfoSerialOffset - 2;
        std::memcpy(output.data() + kPanelDeviceInfoSerialOffset, serial.data(),
                    std::min(serial.size(), room) & ~size_t{1});
        return CompleteAtOnce(overlapped, kPanelDeviceInfoBytes,
                              bytes_returned);
      }
      case kIoctlReadPanelInput:
        // A panel read needs room for one whole panel value.
        if (output.size() < kPanelInputBytes) return kErrorInsufficientBuffer;
        return StartRead(output, bytes_returned, overlapped);
      default:
        return kErrorInvalidFunction;
    }
  }

  Win32Error Read(std::span<uint8_t> buffer, uint32_t* bytes_read,
                  Overlapped* overlapped) override {
    // Plain reads are for the other node kinds; the panel reads through kIoctlReadPanelInput.
    if (node_.kind == DeviceNodeKind::kFrontPanel) return kErrorInvalidFunction;
    std::unique_lock<std::mutex> lock(mutex_);
    if (pending_) return kErrorBusy;
    if (Gone()) return kErrorDeviceNotConnected;
    return StartRead(buffer, bytes_read, overlapped);
  }

  Win32Error GetOverlappedResult(Overlapped* overlapped, uint32_t* bytes,
                                 bool wait) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits only when this Overlapped is the pending one; otherwise the status already stored in
    // it is returned.
    if (pending_ && pending_->overlapped == overlapped) {
      if (!wait) return kErrorIoIncomplete;
      done_.wait(lock, [&] {
        return !pending_ || pending_->overlapped != overlapped;
      });
    }
    // `bytes` may be null when only the status is wanted.
    if (bytes != nullptr) *bytes = overlapped->bytes;
    return overlapped->status;
  }

  // Aborts any pending read and wakes the worker so it returns to waiting on started_ rather than
  // staying in poll.
  Win32Error CancelIo() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      CompleteLocked(kErrorOperationAborted, 0);
    }
    Wake();
    return kErrorSuccess;
  }

  Win32Error GetHidManufacturer(std::wstring* text) override {
    return HidString(node_.manufacturer, text);
  }
  Win32Error GetHidSerialNumber(std::wstring* text) override {
    return HidString(node_.serial_string, text);
  }

 private:
  struct Pending {
    Overlapped* overlapped;
    std::span<uint8_t> buffer;
  };

  Win32Error HidString(const std::optional<std::wstring>& value,
                       std::wstring* text) {
    // The presence check is done under the mutex; an absent string gives kErrorGenFailure, a
    // present one is cut to kMaxHidStringUnits characters.
    if (node_.kind == DeviceNodeKind::kFrontPanel) return kErrorInvalidFunction;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (Gone()) return kErrorDeviceNotConnected;
    }
    if (!value) return kErrorGenFailure;
    *text = value->substr(0, kMaxHidStringUnits);
    return kErrorSuccess;
  }

  // The input file is unlinked when the device leaves.
  bool Gone() const {
    struct stat info {};
    // The open descriptor still works after the file is unlinked, so a link count of zero is what
    // marks the device as gone.
    return ::fstat(input_.get(), &info) != 0 || info.st_nlink == 0;
  }

  // A request completed at once still fills the Overlapped and sets its event, so a caller waiting
  // on the event sees the same completion as for a deferred read.
  Win32Error CompleteAtOnce(Overlapped* overlapped, uint32_t bytes,
                            uint32_t* bytes_returned) {
    if (bytes_returned != nullptr) *bytes_returned = bytes;
    if (overlapped != nullptr) {
      overlapped->status = kErrorSuccess;
      overlapped->bytes = bytes;
      if (overlapped->event != nullptr) overlapped->event->Set();
    }
    return kErrorSuccess;
  }

  // Takes the next input record into `buffer`, cut to its size. A panel
  // value of another size than its own is not one and is skipped.
  bool TakeRecordLocked(std::span<uint8_t> buffer, uint32_t* bytes) {
    std::string payload;
    // ReadLogRecord moves position_ past each record it returns, so skipped records are not seen
    // again.
    while (ReadLogRecord(input_.get(), &position_, &payload)) {
      if (node_.kind == DeviceNodeKind::kFrontPanel &&
          payload.size() != kPanelInputBytes) {
        continue;
      }
      // A record longer than the buffer is cut; its remainder is lost because the position is
      // already past it.
      const size_t size = std::min(buffer.size(), payload.size());
      std::memcpy(buffer.data(), payload.data(), size);
      *bytes = static_cast<uint32_t>(size);
      return true;
    }
    return false;
  }

  // With mutex_ held.
  Win32Error StartRead(std::span<uint8_t> buffer, uint32_t* bytes_returned,
                       Overlapped* overlapped) {
    uint32_t bytes = 0;
    if (TakeRecordLocked(buffer, &bytes)) {
      return CompleteAtOnce(overlapped, bytes, bytes_returned);
    }
    // With no Overlapped the caller cannot wait for a later completion, so the request is refused.
    if (overlapped == nullptr) return kErrorInvalidParameter;
    overlapped->status = kErrorIoPending;
    overlapped->bytes = 0;
    // The event is reset before the request is published, so a set event can only mean this
    // request ended.
    if (overlapped->event != nullptr) overlapped->event->Reset();
    pending_ = Pending{overlapped, buffer};
    // The worker is started once and serves every later pending read.
    if (!worker_.joinable()) {
      worker_ = std::thread([this] { ServePending(); });
    }
    started_.notify_all();
    return kErrorIoPending;
  }

  // With mutex_ held: ends the pending request, if any.
  void CompleteLocked(Win32Error status, uint32_t bytes) {
    if (!pending_) return;
    Overlapped* overlapped = pending_->overlapped;
    // pending_ is cleared before the status is written, so a waiter in GetOverlappedResult can
    // stop once notified.
    pending_.reset();
    overlapped->status = status;
    overlapped->bytes = bytes;
    if (overlapped->event != nullptr) overlapped->event->Set();
    done_.notify_all();
  }

  void Wake() {
    const uint64_t one = 1;
    // Adds one to the eventfd counter to end a poll in the worker; a failed write is ignored.
    [[maybe_unused]] ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
  }

  // The worker: completes the pending read when input arrives or the device
  // leaves.
  void ServePending() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (!pending_) {
        started_.wait(lock, [&] { return stop_ || pending_.has_value(); });
        continue;
      }
      uint32_t bytes = 0;
      // Records are taken before the gone check, so input written before the device left is still
      // delivered.
      if (TakeRecordLocked(pending_->buffer, &bytes)) {
        CompleteLocked(kErrorSuccess, bytes);
        continue;
      }
      if (Gone()) {
        CompleteLocked(kErrorDeviceNotConnected, 0);
        continue;
      }
      // The mutex is released during poll so CancelIo, the destructor and other calls can run.
      lock.unlock();
      pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
      const bool notified = inotify_.valid();
      ::poll(fds, notified ? 2 : 1, notified ? kRecheckMs : kPollPeriodMs);
      Drain(wake_.get());
      if (notified) Drain(inotify_.get());
      lock.lock();
    }
  }

  const DeviceNode node_;
  const UniqueFd input_;
  const UniqueFd inotify_;
  const UniqueFd wake_;

  std::mutex mutex_;
  std::condition_variable started_;  // a request is pending, or stop_
  std::condition_variable done_;     // the pending request ended
  uint64_t position_ = 0;
  std::optional<Pending> pending_;
  bool stop_ = false;
  std::thread worker_;
};

class SimulatedChangeWatch : public DeviceChangeWatch {
 public:
  SimulatedChangeWatch(EventLoop& loop, std::filesystem::path folder,
                       UniqueFd log, UniqueFd inotify,
                       DeviceInterfaces::EventHandler on_event)
      : loop_(loop),
        folder_(std::move(folder)),
        log_(std::move(log)),
        inotify_(std::move(inotify)),
        on_event_(std::move(on_event)) {
    // Changes logged before the watch was made are not delivered.
    position_ = SkipLogRecords(log_.get(), 0);
  }
  ~SimulatedChangeWatch() override {
    // id_ stays 0 unless Start registered the descriptor, so a watch whose Start failed
    // unregisters nothing.
    if (id_ != 0) loop_.Unwatch(id_);
  }

  Win32Error Start() {
    return loop_.WatchDescriptor(
        inotify_.get(), [this] { OnReadable(); }, &id_);
  }

 private:
  void OnReadable() {
    // Drained first so that records appended while this runs wake the loop again instead of being
    // missed.
    Drain(inotify_.get());
    std::string payload;
    while (ReadLogRecord(log_.get(), &position_, &payload)) {
      uint32_t event = 0;
      // A four-byte record is a plain event with no data.
      if (payload.size() == sizeof event) {
        std::memcpy(&event, payload.data(), sizeof event);
        on_event_(event, {});
        continue;
      }
      // Any other size than a broadcast record is skipped.
      if (payload.size() != kBroadcastRecordBytes) continue;
      std::memcpy(&event, payload.data(), sizeof event);
      uint64_t at = 0;
      // The broadcast's position follows the event code in the record.
      std::memcpy(&at, payload.data() + sizeof event, sizeof at);
      std::string block;
      // A broadcast whose block is gone is not delivered.
      if (event != kDbtUserDefined ||
          ReadBroadcast(folder_, at, &block) != kErrorSuccess) {
        continue;
      }
      on_event_(event, std::span<const uint8_t>(
                           reinterpret_cast<const uint8_t*>(block.data()),
                           block.size()));
    }
  }

  EventLoop& loop_;
  const std::filesystem::path folder_;
  const UniqueFd log_;
  const UniqueFd inotify_;
  const DeviceInterfaces::EventHandler on_event_;
  uint64_t position_ = 0;
  EventLoop::WatchId id_ = 0;
};

class SimulatedDeviceInterfaces : public DeviceInterfaces {
 public:
  explicit SimulatedDeviceInterfaces(std::filesystem::path folder)
      : folder_(std::move(folder)) {}

  Win32Error Enumerate(const Guid& interface_class,
                       std::vector<std::wstring>* paths) override {
    paths->clear();
    std::vector<std::pair<std::string, DeviceNode>> nodes;
    if (Win32Error error = ListDeviceNodes(folder_, &nodes)) return error;
    for (const auto& [name, node] : nodes) {
      // Keeps only the nodes whose kind maps to the requested interface class.
      if (InterfaceClassOf(node.kind) == interface_class) {
        paths->push_back(DeviceNodePath(name));
      }
    }
    return kErrorSuccess;
  }

  Win32Error Open(std::wstring_view path,
                  std::unique_ptr<DeviceHandle>* handle) override {
    const std::string name = DeviceNodeNameOfPath(path);
    // A path that names no node is reported as not found.
    if (name.empty()) return kErrorFileNotFound;
    DeviceNode node;
    if (Win32Error error = ReadDeviceNode(folder_, name, &node)) return error;
    const std::filesystem::path input_path = folder_ / kInputFolder / name;
    UniqueFd input(
        ::open(input_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!input.valid()) {
      return errno == ENOENT ? kErrorFileNotFound : Win32ErrorFromErrno(errno);
    }
    // The host limits inotify instances per user (128 by default): past
    // that a handle looks for its input on a short period instead.
    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify.valid() &&
        ::inotify_add_watch(inotify.get(), input_path.c_str(),
                            IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF) < 0) {
      // ENOENT means the input file vanished between the open and the watch; other failures drop
      // inotify and leave the handle to poll on a period.
      if (errno == ENOENT) return kErrorFileNotFound;
      inotify = UniqueFd();
    }
    // The eventfd is needed in every case, since CancelIo and the destructor wake the worker
    // through it.
    UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake.valid()) return Win32ErrorFromErrno(errno);
    *handle = std::make_unique<SimulatedDeviceHandle>(
        std::move(node), std::move(input), std::move(inotify), std::move(wake));
    return kErrorSuccess;
  }

  Win32Error WatchDeviceChanges(
      EventLoop& loop, ChangeHandler on_change,
      std::unique_ptr<DeviceChangeWatch>* watch) override {
    // Arrivals and removals only, once each.
    return WatchDeviceEvents(
        loop,
        [on_change = std::move(on_change)](uint32_t event,
                                           std::span<const uint8_t>) {
          // Only kDbtDevNodesChanged is passed on; other events and broadcast data are dropped.
          if (event == kDbtDevNodesChanged) on_change(event);
        },
        watch);
  }

  Win32Error WatchDeviceEvents(
      EventLoop& loop, EventHandler on_event,
      std::unique_ptr<DeviceChangeWatch>* watch) override {
    UniqueFd root = OpenDeviceNodesFolder(folder_, true);
    if (!root.valid()) return Win32ErrorFromErrno(errno);
    // O_CREAT lets a watch start before any change has been logged, because inotify can only watch
    // a file that exists.
    UniqueFd log(::openat(root.get(), kChangesLog,
                          O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!log.valid()) return Win32ErrorFromErrno(errno);
    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify.valid()) return Win32ErrorFromErrno(errno);
    const std::filesystem::path path = folder_ / kChangesLog;
    if (::inotify_add_watch(inotify.get(), path.c_str(), IN_MODIFY) < 0) {
      return Win32ErrorFromErrno(errno);
    }
    auto made = std::make_unique<SimulatedChangeWatch>(
        loop, folder_, std::move(log), std::move(inotify), std::move(on_event));
    // On failure `made` is destroyed with id_ still 0, and `watch` is left untouched.
    if (Win32Error error = made->Start()) return error;
    *watch = std::move(made);
    return kErrorSuccess;
  }

 private:
  const std::filesystem::path folder_;
};

class NodeFolderDeviceNodes : public SimulatedDeviceNodes {
 public:
  explicit NodeFolderDeviceNodes(std::filesystem::path folder)
      : folder_(std::move(folder)) {}

  Win32Error SendPanelInput(std::wstring_view serial, uint32_t value) override {
    const std::string name =
        DeviceNodeName(DeviceNodeKind::kFrontPanel, serial);
    // An empty name means the serial cannot name a panel node.
    if (name.empty()) return kErrorFileNotFound;
    uint8_t payload[kPanelInputBytes];
    std::memcpy(payload, &value, sizeof payload);
    return AppendNodeInput(folder_, name, payload);
  }

  Win32Error SendHidReport(std::wstring_view serial,
                           std::span<const uint8_t> report) override {
    // Empty reports and reports too large for one log record are refused before anything is
    // written.
    if (report.empty() || report.size() > kMaxLogRecordBytes) {
      return kErrorInvalidParameter;
    }
    const std::string name = DeviceNodeName(DeviceNodeKind::kDriveHid, serial);
    if (name.empty()) return kErrorFileNotFound;
    return AppendNodeInput(folder_, name, report);
  }

  Win32Error AttachStrayHid(const StrayHidDevice& device) override {
    if (DeviceNodeName(DeviceNodeKind::kStrayHid, device.name).empty() ||
        device.manufacturer.size() > kMaxHidStringUnits ||
        device.serial.size() > kMaxHidStringUnits) {
      return kErrorInvalidParameter;
    }
    DeviceNode node;
    node.kind = DeviceNodeKind::kStrayHid;
    node.key = device.name;
    // Empty strings are stored as absent, so reading them through a handle gives kErrorGenFailure.
    if (!device.manufacturer.empty()) node.manufacturer = device.manufacturer;
    if (!device.serial.empty()) node.serial_string = device.serial;
    return AddStrayNode(folder_, node);
  }

  Win32Error DetachStrayHid(std::wstring_view name) override {
    return RemoveStrayNode(folder_, name);
  }

  Win32Error Broadcast(std::span<const uint8_t> block) override {
    return AppendBroadcast(folder_, block);
  }

  Win32Error ListStrayHid(std::vector<StrayHidDevice>* devices) override {
    devices->clear();
    std::vector<std::pair<std::string, DeviceNode>> nodes;
    if (Win32Error error = ListDeviceNodes(folder_, &nodes)) return error;
    for (const auto& [name, node] : nodes) {
      if (node.kind != DeviceNodeKind::kStrayHid) continue;
      // Absent strings come back as empty ones, matching how AttachStrayHid stores them.
      devices->push_back({node.key, node.manufacturer.value_or(L""),
                          node.serial_string.value_or(L"")});
    }
    return kErrorSuccess;
  }

 private:
  const std::filesystem::path folder_;
};

}  // namespace

std::unique_ptr<DeviceInterfaces> NewSimulatedDeviceInterfaces(
    const std::filesystem::path& machine_root) {
  // Handles and enumeration work on the node folder of the machine root.
  return std::make_unique<SimulatedDeviceInterfaces>(
      DeviceNodesFolder(machine_root));
}

std::unique_ptr<SimulatedDeviceNodes> NewSimulatedDeviceNodes(
    const std::filesystem::path& machine_root) {
  // The host-side feeder writes into the same node folder that NewSimulatedDeviceInterfaces reads.
  return std::make_unique<NodeFolderDeviceNodes>(
      DeviceNodesFolder(machine_root));
}

}  // namespace korvex::simulated
