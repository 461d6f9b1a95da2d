/*
 * Maps a command text to requests on the job controller by trying the rules in order and returning
 * after the first one that matches. Only the settings rule may raise two requests. Each
 * destination is cut at a fixed offset from the start of the text, not from where the matched word
 * was found.
 */
#include "backup_service/command_dispatcher.h"

namespace korvex {

std::wstring_view ArgumentAt(std::wstring_view text, size_t offset) {
  // An offset equal to the size also gives the empty view, and this check keeps substr from
  // throwing std::out_of_range on a shorter text.
  if (text.size() <= offset) return {};
  return text.substr(offset);
}

void CommandDispatcher(std::wstring_view text, JobRequests& controller) {
  if (text == kRescheduleCommand) {
    controller.RequestReschedule();
    return;
  }
  if (text.find(kCleanCommand) != std::wstring_view::npos) {
    controller.RequestClean(ArgumentAt(text, kCleanArgumentOffset));
    return;
  }
  if (text.find(kSettingsCommand) != std::wstring_view::npos) {
    if (text.find(kForceChangeWord) != std::wstring_view::npos) {
      controller.RequestSettings(ArgumentAt(text, kForceChangeArgumentOffset),
                                 /*remove_all=*/false);
    }
    if (text.find(kCleanAllWord) != std::wstring_view::npos) {
      controller.RequestSettings(ArgumentAt(text, kCleanAllArgumentOffset),
                                 /*remove_all=*/true);
    }
    return;
  }
  if (text == kCancelCommand) {
    controller.RequestCancel();
    return;
  }
  controller.RequestBackupNow();
}

}  // namespace korvex
