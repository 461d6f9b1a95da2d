/*
 * Removes one leading "Global\" or "Local\" from an object name; other names come back unchanged.
 */
#include "platform/named_objects.h"

namespace korvex {

std::wstring_view StripObjectNamespace(std::wstring_view name) {
  for (std::wstring_view prefix : {L"Global\\", L"Local\\"}) {
    if (name.starts_with(prefix)) return name.substr(prefix.size());
  }
  return name;
}

}  // namespace korvex
