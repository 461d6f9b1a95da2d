#include "sync/pass_progress.h"

#include <cstdint>

namespace korvex {

std::wstring_view FileNameOf(std::wstring_view path) {
  const size_t slash = path.rfind(L'\\');
  return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

void PassProgress::WritePercent(int percent) {
  if (percent == percent_) return;
  percent_ = percent;
  registry_.WriteSyncNumber(kSyncnowPercentValue,
                            static_cast<uint32_t>(percent));
}

void PassProgress::BeforeOp(size_t index, size_t count,
                            std::wstring_view source) {
  if (count == 0) return;
  WritePercent(static_cast<int>(uint64_t{index} * 100 / count));
  const Clock::TimePoint now = clock_.Now();
  if (name_written_ && now - *name_written_ < kNameInterval) return;
  name_written_ = now;
  registry_.WriteSyncString(kSyncnowFilenameValue, FileNameOf(source));
}

void PassProgress::Complete(std::wstring_view last_source) {
  WritePercent(100);
  name_written_ = clock_.Now();
  registry_.WriteSyncString(kSyncnowFilenameValue, FileNameOf(last_source));
}

}  // namespace korvex
