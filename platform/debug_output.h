// Debug output (OutputDebugString): lines for a developer watching the
// process, shown only when the host is asked to show them.
#ifndef KORVEX_PLATFORM_DEBUG_OUTPUT_H_
#define KORVEX_PLATFORM_DEBUG_OUTPUT_H_

#include <string_view>

namespace korvex {

class DebugOutput {
 public:
  virtual ~DebugOutput() = default;

  // Writes the text as it is; a text without a final line feed still ends
  // its line.
  virtual void Write(std::wstring_view text) = 0;
};

}  // namespace korvex

#endif  // KORVEX_PLATFORM_DEBUG_OUTPUT_H_
