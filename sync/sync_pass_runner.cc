#include "sync/sync_pass_runner.h"

namespace korvex {

std::wstring_view PassModeName(PassMode mode) {
  return mode == PassMode::kSingle ? L"single" : L"start-up";
}

}  // namespace korvex
