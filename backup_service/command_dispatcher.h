// The command grammar of the backup service: what each text that reaches
// the command method asks of the job controller.
//
// The first rule that matches wins; "is" compares the whole text, "holds"
// searches it anywhere, both case-sensitively:
//   1. is "reschedule"        re-read the schedule
//   2. holds "clean "         clean the destination after the first 6
//                             characters
//   3. holds "settings"       with "force_change": apply the settings for
//                             the destination after the first 22
//                             characters ("settings force_change ");
//                             then, with "clean_all": the same with every
//                             history level removed, for the destination
//                             after the first 19 ("settings clean_all ");
//                             with neither word nothing happens
//   4. is "cancel"            cancel the backup or clean pass that runs
//   5. anything else          back up now (the empty text too)
// A text shorter than its rule's prefix has the empty text as destination.
// The controller decides whether a destination names anything.
#ifndef KORVEX_BACKUP_SERVICE_COMMAND_DISPATCHER_H_
#define KORVEX_BACKUP_SERVICE_COMMAND_DISPATCHER_H_

#include <cstddef>
#include <string_view>

namespace korvex {

inline constexpr std::wstring_view kRescheduleCommand = L"reschedule";
inline constexpr std::wstring_view kCleanCommand = L"clean ";
inline constexpr std::wstring_view kSettingsCommand = L"settings";
inline constexpr std::wstring_view kForceChangeWord = L"force_change";
inline constexpr std::wstring_view kCleanAllWord = L"clean_all";
inline constexpr std::wstring_view kCancelCommand = L"cancel";

// Where each rule's destination starts in the text.
inline constexpr size_t kCleanArgumentOffset = 6;  // "clean "
inline constexpr size_t kForceChangeArgumentOffset =
    22;  // "settings force_change "
inline constexpr size_t kCleanAllArgumentOffset = 19;  // "settings clean_all "

// The requests a command raises; each returns at once, the work is done
// later on the controller's threads.
class JobRequests {
 public:
  virtual ~JobRequests() = default;

  virtual void RequestReschedule() = 0;
  virtual void RequestClean(std::wstring_view destination) = 0;
  virtual void RequestSettings(std::wstring_view destination,
                               bool remove_all) = 0;
  virtual void RequestCancel() = 0;
  virtual void RequestBackupNow() = 0;
};

// Applies the first matching rule to `text`.
void CommandDispatcher(std::wstring_view text, JobRequests& controller);

// The text from `offset` on; empty when the text is not that long.
std::wstring_view ArgumentAt(std::wstring_view text, size_t offset);

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_COMMAND_DISPATCHER_H_
