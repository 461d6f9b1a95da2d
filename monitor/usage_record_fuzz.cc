// Any bytes as the security device's answer to the read of a usage record:
// read, checked, and, when valid, logged field by field, every text within
// its field. A short answer is never taken for a record.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "devices/testing/fake_drive_backend.h"
#include "monitor/device_data.h"
#include "panelio/panel_library.h"
#include "platform/posix/posix_file_system.h"
#include "shared/dev_info_fields.h"

namespace {

using namespace korvex;

// Aborts on a broken expectation so the fuzzer records the input as a crash; unlike assert, it
// stays on in every build.
void Check(bool condition) {
  if (!condition) std::abort();
}

// One security device whose read answers with the fuzzer's bytes.
class AnsweringDevices final : public DeviceInterfaces {
 public:
  // The bytes each IoControl answers with. It is a view, reset before every read, so the vector
  // behind it must outlive that read.
  std::span<const uint8_t> answer;

  // Enumeration finds nothing, and Open accepts any path, handing out a handle that answers with
  // `answer`.
  Win32Error Enumerate(const Guid&, std::vector<std::wstring>* paths) override {
    paths->clear();
    return kErrorSuccess;
  }
  Win32Error Open(std::wstring_view,
                  std::unique_ptr<DeviceHandle>* handle) override {
    *handle = std::make_unique<Handle>(this);
    return kErrorSuccess;
  }
  Win32Error WatchDeviceChanges(EventLoop&, ChangeHandler,
                                std::unique_ptr<DeviceChangeWatch>*) override {
    return kErrorNotSupported;
  }
  Win32Error WatchDeviceEvents(EventLoop&, EventHandler,
                               std::unique_ptr<DeviceChangeWatch>*) override {
    return kErrorNotSupported;
  }

 private:
  class Handle final : public DeviceHandle {
   public:
    explicit Handle(AnsweringDevices* owner) : owner_(owner) {}
    Win32Error IoControl(uint32_t, std::span<const uint8_t>,
                         std::span<uint8_t> output, uint32_t* bytes,
                         Overlapped* overlapped) override {
      // Completes at once. It copies as much of the answer as the output holds, stores the count
      // in the overlapped state and signals its event, so a waiting reader sees success with that
      // byte count. A longer answer is cut, and a shorter one leaves the rest of the output
      // untouched.
      const size_t size = std::min(output.size(), owner_->answer.size());
      std::copy_n(owner_->answer.begin(), size, output.begin());
      *bytes = static_cast<uint32_t>(size);
      overlapped->status = kErrorSuccess;
      overlapped->bytes = *bytes;
      overlapped->event->Set();
      return kErrorSuccess;
    }
    Win32Error Read(std::span<uint8_t>, uint32_t*, Overlapped*) override {
      return kErrorInvalidFunction;
    }
    // Returns what IoControl stored; the wait flag does not matter because the request has already
    // completed.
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
    AnsweringDevices* owner_;
  };
};

// Built once per process: a fresh temporary KORVEX_ROOT with a drive_c directory, removed at exit,
// then the file system, the library with a debug log, and DeviceData over this file's devices.
struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/korvex-usage-fuzz-XXXXXX";
    Check(::mkdtemp(pattern) != nullptr);
    root = pattern;
    ::setenv("KORVEX_ROOT", pattern, 1);
    // The lambda captures nothing, so it reads the root back from the environment in order to
    // remove it.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::getenv("KORVEX_ROOT"), ignored);
    });
    std::filesystem::create_directories(root / "drive_c");
    files = posix::NewPosixFileSystem(&backend);
    library = std::make_unique<PanelLibrary>(files.get(), &backend);
    library->SetLogFile(kKvxLogMaskDebug, L"c:\\usage.log");
    host.devices = &devices;
    host.library = library.get();
    scanned = std::make_unique<ScannedDrives>(library.get());
    data = std::make_unique<DeviceData>(host, *scanned);
    // Only the security path is set; the fake Open ignores which path it receives.
    SetFieldText(drive.securityPath, L"\\\\?\\SCSI#FUZZ");
  }

  std::filesystem::path root;
  FakeDriveBackend backend;
  AnsweringDevices devices;
  std::unique_ptr<FileSystem> files;
  std::unique_ptr<PanelLibrary> library;
  MonitorHost host;
  std::unique_ptr<ScannedDrives> scanned;
  std::unique_ptr<DeviceData> data;
  KVX_DEV_INFO_STRUCT drive{};
  size_t runs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Created on the first run and never destroyed, so the fixture and its growing log persist
  // across runs.
  static Fixture* fixture = new Fixture();
  // Bit 1 of the first byte pads a short input to a whole answer; bit 0
  // gives a whole answer the signature and valid checksums, so that every
  // field of any content gets logged.
  std::vector<uint8_t> bytes(data, data + size);
  // For example, a 3-byte input starting with 0x02 is zero-padded to kSecurityBufferBytes and
  // counts as whole, while one starting with 0x03 is also sealed.
  if (size > 0 && (data[0] & 2) != 0 && size < kSecurityBufferBytes) {
    bytes.resize(kSecurityBufferBytes, 0);
  }
  const bool whole = bytes.size() >= kSecurityBufferBytes;
  const bool sealed = whole && (bytes[0] & 1) != 0;
  if (sealed) {
    UsageRecord made;
    // The record is copied out, given the signature and sealed, then written back at its offset,
    // so every other byte of the input stays as the fuzzer gave it.
    std::memcpy(&made, bytes.data() + kSecurityBufferDataOffset, sizeof made);
    std::memcpy(made.signature, kUsageSignature, sizeof made.signature);
    SealUsageRecord(&made);
    std::memcpy(bytes.data() + kSecurityBufferDataOffset, &made, sizeof made);
  }
  fixture->devices.answer = bytes;
  UsageRecord record{};
  const UsageRead read =
      fixture->data->ReadUsageRecord(fixture->drive, &record);
  // An answer shorter than a whole buffer must never read as a record, and a sealed one must
  // always read as valid.
  if (!whole) Check(read == UsageRead::kUnreadable);
  if (sealed) Check(read == UsageRead::kValid);
  // A valid read must carry the signature and checksums equal to a recomputation, and must match
  // the answer's bytes at the data offset.
  if (read == UsageRead::kValid) {
    Check(std::memcmp(record.signature, kUsageSignature, 8) == 0);
    const UsageChecksums sums = ComputeUsageChecksums(record);
    Check(sums.a == record.checksum_A && sums.b == record.checksum_B);
    Check(std::memcmp(&record, bytes.data() + kSecurityBufferDataOffset,
                      sizeof record) == 0);
  }
  // The log only grows: start it again now and then.
  if (++fixture->runs % 512 == 0) {
    std::filesystem::remove(fixture->root / "drive_c" / "usage.log");
  }
  return 0;
}
