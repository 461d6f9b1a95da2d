// The protection helper's registry calls fed arbitrary sub-key paths,
// names, types, sizes and buffers, against a store in a temporary root: a
// value that was set reads back equal, a buffer one byte short gets 234
// with the guard bytes after it untouched, and nothing crashes.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/posix/sqlite_settings_store.h"
#include "protection_helper/registry_calls.h"

namespace {

using korvex::SettingsStore;
using korvex::Win32Error;

char store_folder[] = "/tmp/korvex-fuzz-XXXXXX";

// The store's folder goes when the fuzzer ends.
void RemoveStoreFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(store_folder, ignored);
}

SettingsStore* Store() {
  static SettingsStore* const store = [] {
    if (::mkdtemp(store_folder) == nullptr) std::abort();
    std::atexit(RemoveStoreFolder);
    return korvex::posix::OpenSqliteSettingsStore(
               std::filesystem::path(store_folder) / "registry.db")
        .release();
  }();
  return store;
}

// Wide text mostly of a few letters, so that names meet again, with now
// and then a backslash, a zero or any 32-bit value.
std::wstring Text(FuzzedDataProvider* input, size_t max) {
  std::wstring text;
  const size_t length = input->ConsumeIntegralInRange<size_t>(0, max);
  for (size_t i = 0; i < length && input->remaining_bytes() > 0; ++i) {
    const uint8_t kind = input->ConsumeIntegral<uint8_t>();
    if (kind < 200) {
      text.push_back(static_cast<wchar_t>(L'a' + kind % 4));
    } else if (kind < 230) {
      text.push_back(L'\\');
    } else {
      text.push_back(static_cast<wchar_t>(input->ConsumeIntegral<uint32_t>()));
    }
  }
  return text;
}

constexpr unsigned char kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  static constexpr uintptr_t kRoots[] = {
      korvex::revira::kLocalMachine, korvex::revira::kCurrentUser,
      korvex::revira::kClassesRoot, 0x80000003u, 0xFFFFFFFF80000002u};
  const uintptr_t root = input.PickValueInArray(kRoots);
  const std::wstring key = Text(&input, 40);
  const bool null_name = input.ConsumeBool();
  const std::wstring name = Text(&input, 12);
  static constexpr uint32_t kTypes[] = {0, 1, 2, 3, 4, 7, 11, 0xFFFFFFFF};
  const uint32_t type = input.PickValueInArray(kTypes);
  const std::vector<uint8_t> value =
      input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 512));
  const wchar_t* name_pointer = null_name ? nullptr : name.c_str();

  const Win32Error set = korvex::revira::SetRegistryValue(
      Store(), root, key.c_str(), name_pointer, type,
      value.empty() ? nullptr : value.data(),
      static_cast<uint32_t>(value.size()));
  if (set != korvex::kErrorSuccess) {
    // A read of anything must still end well and stay inside its buffer.
    std::vector<unsigned char> buffer(64 + kGuardBytes, kGuard);
    korvex::revira::GetRegistryValue(Store(), root, key.c_str(), name_pointer,
                                     buffer.data(), 64);
    for (size_t i = 64; i < buffer.size(); ++i) {
      if (buffer[i] != kGuard) std::abort();
    }
    return 0;
  }
  std::vector<unsigned char> buffer(value.size() + kGuardBytes, kGuard);
  if (korvex::revira::GetRegistryValue(
          Store(), root, key.c_str(), name_pointer, buffer.data(),
          static_cast<uint32_t>(value.size())) != korvex::kErrorSuccess ||
      (!value.empty() &&
       std::memcmp(buffer.data(), value.data(), value.size()) != 0)) {
    std::abort();  // a value that was set must read back equal
  }
  if (!value.empty()) {
    std::vector<unsigned char> short_buffer(value.size() - 1 + kGuardBytes,
                                            kGuard);
    if (korvex::revira::GetRegistryValue(
            Store(), root, key.c_str(), name_pointer, short_buffer.data(),
            static_cast<uint32_t>(value.size() - 1)) !=
        korvex::kErrorMoreData) {
      std::abort();
    }
    for (unsigned char byte : short_buffer) {
      if (byte != kGuard) std::abort();  // nothing written at all
    }
  }
  return 0;
}
