#include "platform/window_messages.h"

#include <mutex>
#include <vector>

#include "platform/text.h"

namespace korvex {
namespace {

// Neither is ever destroyed (the mutex is constant-initialized and trivially
// destructible): threads may post while a program exits. The names live
// until ForgetRegisteredMessages.
std::mutex registry_mutex;
// Index i holds the name of message kFirstRegisteredMessage + i; null until
// the first registration.
std::vector<std::wstring>* registry_names = nullptr;

}  // namespace

uint32_t RegisterMessageName(std::wstring_view name) {
  if (name.empty()) return 0;
  std::lock_guard<std::mutex> guard(registry_mutex);
  if (registry_names == nullptr) registry_names = new std::vector<std::wstring>;
  std::vector<std::wstring>& names = *registry_names;
  for (size_t i = 0; i < names.size(); ++i) {
    if (EqualsIgnoringCase(names[i], name)) {
      return kFirstRegisteredMessage + static_cast<uint32_t>(i);
    }
  }
  if (names.size() > kLastRegisteredMessage - kFirstRegisteredMessage) {
    return 0;
  }
  names.emplace_back(name);
  return kFirstRegisteredMessage + static_cast<uint32_t>(names.size() - 1);
}

std::wstring RegisteredMessageName(uint32_t message) {
  if (message < kFirstRegisteredMessage) return L"";
  std::lock_guard<std::mutex> guard(registry_mutex);
  const size_t index = message - kFirstRegisteredMessage;
  if (registry_names == nullptr || index >= registry_names->size()) return L"";
  return (*registry_names)[index];
}

void ForgetRegisteredMessages() {
  std::lock_guard<std::mutex> guard(registry_mutex);
  delete registry_names;
  registry_names = nullptr;
}

}  // namespace korvex
