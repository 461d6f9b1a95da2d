#include "platform/window_messages.h"

#include <mutex>
#include <vector>

#include "platform/text.h"

namespace korvex {
namespace {

struct Registry {
  std::mutex mutex;
  // Index i holds the name of message kFirstRegisteredMessage + i.
  std::vector<std::wstring> names;
};

Registry& TheRegistry() {
  static Registry* const registry = new Registry;
  return *registry;
}

}  // namespace

uint32_t RegisterMessageName(std::wstring_view name) {
  if (name.empty()) return 0;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  for (size_t i = 0; i < registry.names.size(); ++i) {
    if (EqualsIgnoringCase(registry.names[i], name)) {
      return kFirstRegisteredMessage + static_cast<uint32_t>(i);
    }
  }
  if (registry.names.size() >
      kLastRegisteredMessage - kFirstRegisteredMessage) {
    return 0;
  }
  registry.names.emplace_back(name);
  return kFirstRegisteredMessage +
         static_cast<uint32_t>(registry.names.size() - 1);
}

std::wstring RegisteredMessageName(uint32_t message) {
  if (message < kFirstRegisteredMessage) return L"";
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  const size_t index = message - kFirstRegisteredMessage;
  return index < registry.names.size() ? registry.names[index] : L"";
}

}  // namespace korvex
