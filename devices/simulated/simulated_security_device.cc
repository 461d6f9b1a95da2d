/*
 * Adds simulated security devices alongside an existing set of device interfaces.
 * InterfacesWithSecurityDevices recognises a security path by its fixed prefix and suffix and
 * takes the serial between them. It checks that serial against the stored drive list and hands
 * back a SecurityDeviceHandle; every other path and call goes to the wrapped interfaces unchanged.
 * The handle accepts only the discrete read and write codes, takes one block number from the
 * request buffer, and reads or writes that block of the named drive through the DriveBackend.
 * Nothing here is owned, so the backend, store and inner interfaces must outlive the wrapper and
 * every handle it gives out.
 */
#include "devices/simulated/simulated_security_device.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "shared/usage_record.h"

namespace korvex {
namespace {

constexpr std::wstring_view kPrefix = L"\\\\?\\SCSI#KVX_SECURITY#";
constexpr std::wstring_view kSuffix =
    L"#{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}";

// The serial number a security path names; empty for any other path.
std::wstring SerialOfPath(std::wstring_view path) {
  // The length test rejects a path that is nothing but prefix and suffix, so a match never yields
  // an empty serial, and callers can treat empty as "not a security path".
  if (!path.starts_with(kPrefix) || !path.ends_with(kSuffix) ||
      path.size() <= kPrefix.size() + kSuffix.size()) {
    return L"";
  }
  // Takes whatever lies between prefix and suffix, with no check on its characters; prefix +
  // L"ABC" + suffix gives L"ABC", the inverse of SimulatedSecurityPath.
  return std::wstring(path.substr(
      kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size()));
}

class SecurityDeviceHandle final : public DeviceHandle {
 public:
  SecurityDeviceHandle(DriveBackend& blocks, std::wstring serial)
      : blocks_(blocks), serial_(std::move(serial)) {}

  // Requests complete at once; the overlapped record tells the outcome.
  Win32Error IoControl(uint32_t code, std::span<const uint8_t> input,
                       std::span<uint8_t> output, uint32_t* bytes_returned,
                       Overlapped* overlapped) override {
    // The work is done synchronously. Status and byte count go into the overlapped record and its
    // event is set, so a caller that waits on the event or calls GetOverlappedResult finds the
    // request already finished.
    uint32_t bytes = 0;
    const Win32Error status = Serve(code, input, output, &bytes);
    *bytes_returned = bytes;
    if (overlapped != nullptr) {
      overlapped->status = status;
      overlapped->bytes = bytes;
      if (overlapped->event != nullptr) overlapped->event->Set();
    }
    return status;
  }
  Win32Error Read(std::span<uint8_t>, uint32_t*, Overlapped*) override {
    return kErrorInvalidFunction;
  }
  // Returns what IoControl stored in the record; the wait flag is ignored because no request is
  // ever left pending.
  Win32Error GetOverlappedResult(Overlapped* overlapped, uint32_t* bytes,
                                 bool) override {
    *bytes = overlapped->bytes;
    return overlapped->status;
  }
  Win32Error CancelIo() override { return kErrorSuccess; }
  Win32Error GetHidManufacturer(std::wstring*) override {
    return kErrorInvalidFunction;
  }
  Win32Error GetHidSerialNumber(std::wstring*) override {
    return kErrorInvalidFunction;
  }

 private:
  Win32Error Serve(uint32_t code, std::span<const uint8_t> input,
                   std::span<uint8_t> output, uint32_t* bytes) {
    if (code != kDiscreteRead && code != kDiscreteWrite) {
      return kErrorInvalidFunction;
    }
    // The block number and count are read from the fixed-size head of the request, so a shorter
    // input is refused before anything is parsed.
    if (input.size() < kSecurityBufferBytes) return kErrorInvalidParameter;
    const std::span<const uint8_t, kSecurityBufferBytes> request(
        input.data(), kSecurityBufferBytes);
    const uint32_t block = SecurityBufferBlock(request);
    const uint32_t count = SecurityBufferCount(request);
    // One block: the buffer carries no more.
    if (count != 1) return kErrorInvalidParameter;
    // A write passes the block's bytes straight from the request, starting at the data offset; the
    // returned byte count stays 0 on this path.
    if (code == kDiscreteWrite) {
      return blocks_.WriteBlocks(
          serial_, block, count,
          input.subspan(kSecurityBufferDataOffset, kDriveBlockBytes));
    }
    if (output.size() < kSecurityBufferBytes) return kErrorInsufficientBuffer;
    // The reply starts as a copy of the request, so its length, block and count fields are echoed
    // back; only the data region is filled by the read. Output is written only after the read
    // succeeds, so a failed read leaves the caller's buffer untouched.
    std::vector<uint8_t> answer(input.begin(),
                                input.begin() + kSecurityBufferBytes);
    const Win32Error error = blocks_.ReadBlocks(
        serial_, block, count,
        std::span(answer).subspan(kSecurityBufferDataOffset, kDriveBlockBytes));
    if (error != kErrorSuccess) return error;
    std::copy(answer.begin(), answer.end(), output.begin());
    *bytes = kSecurityBufferBytes;
    return kErrorSuccess;
  }

  DriveBackend& blocks_;
  const std::wstring serial_;
};

class InterfacesWithSecurityDevices final : public DeviceInterfaces {
 public:
  InterfacesWithSecurityDevices(DeviceInterfaces& inner, DriveBackend& blocks,
                                SimulatedDrives& store)
      : inner_(inner), blocks_(blocks), store_(store) {}

  Win32Error Enumerate(const Guid& interface_class,
                       std::vector<std::wstring>* paths) override {
    return inner_.Enumerate(interface_class, paths);
  }

  Win32Error Open(std::wstring_view path,
                  std::unique_ptr<DeviceHandle>* handle) override {
    const std::wstring serial = SerialOfPath(path);
    if (serial.empty()) return inner_.Open(path, handle);
    std::vector<SimulatedDrive> drives;
    if (Win32Error error = store_.Load(&drives, nullptr)) return error;
    for (const SimulatedDrive& drive : drives) {
      if (drive.serial != serial) continue;
      if (!drive.attached || !drive.flags.usage || !drive.security_device) {
        break;
      }
      *handle = std::make_unique<SecurityDeviceHandle>(blocks_, serial);
      return kErrorSuccess;
    }
    return kErrorFileNotFound;
  }

  Win32Error WatchDeviceChanges(
      EventLoop& loop, ChangeHandler on_change,
      std::unique_ptr<DeviceChangeWatch>* watch) override {
    return inner_.WatchDeviceChanges(loop, std::move(on_change), watch);
  }

  Win32Error WatchDeviceEvents(
      EventLoop& loop, EventHandler on_event,
      std::unique_ptr<DeviceChangeWatch>* watch) override {
    return inner_.WatchDeviceEvents(loop, std::move(on_event), watch);
  }

 private:
  DeviceInterfaces& inner_;
  DriveBackend& blocks_;
  SimulatedDrives& store_;
};

}  // namespace

std::wstring SimulatedSecurityPath(std::wstring_view serial) {
  return std::wstring(kPrefix) + std::wstring(serial) + std::wstring(kSuffix);
}

std::unique_ptr<DeviceInterfaces> NewInterfacesWithSecurityDevices(
    DeviceInterfaces& inner, DriveBackend& blocks, SimulatedDrives& store) {
  return std::make_unique<InterfacesWithSecurityDevices>(inner, blocks, store);
}

}  // namespace korvex
