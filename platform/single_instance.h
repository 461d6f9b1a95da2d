// A claim that only one process of a kind runs per user session (the
// monitor's named mapping "Korvex ComboButton Running"). The claim lasts
// until the process ends, however it ends, so that a later start is never
// refused because of a process that is gone.
#ifndef KORVEX_PLATFORM_SINGLE_INSTANCE_H_
#define KORVEX_PLATFORM_SINGLE_INSTANCE_H_

#include <string_view>

#include "platform/win32_error.h"

namespace korvex {

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Claims `name` for this process in this session. 0 with
  // *already_running false when the claim is this process's now; 0 with
  // *already_running true when another live process holds it; any other
  // result when the claim could not be made at all.
  virtual Win32Error Claim(std::wstring_view name, bool* already_running) = 0;
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_SINGLE_INSTANCE_H_
