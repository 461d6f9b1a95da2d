/*
 * Turns the switch that started the manager application, and a folder, into the question in the
 * dialog's words, one "\n"-ended line each. PromptSwitchOf tells which of the four sync questions
 * the switch is. The setup switch and any unknown switch get their own short texts, without the
 * folder or the answers line.
 */
#include "sync/question_wording.h"

#include <optional>

#include "platform/text.h"
#include "sync/answer_flags.h"

namespace korvex {
namespace {

std::wstring Line(std::wstring_view text) { return std::wstring(text) + L"\n"; }

}  // namespace

std::wstring WordQuestion(std::wstring_view switch_text,
                          std::wstring_view folder) {
  const std::optional<PromptSwitch> prompt = PromptSwitchOf(switch_text);
  std::wstring text;
  if (!prompt) {
    // Blanks around either text are ignored, so " -syncdest" is the setup switch.
    if (TrimBlanks(switch_text) == TrimBlanks(kSyncDestSwitch)) {
      text += Line(kSetupTitle);
      text += Line(
          L"First-time setup: the manager application asks which "
          L"folders of this computer to sync with the drive.");
      return text;
    }
    // An unknown switch is quoted trimmed: " -syncreplace 5" shows as "-syncreplace 5".
    return Line(L"The manager application was started with \"" +
                TrimBlanks(switch_text) + L"\".");
  }
  switch (*prompt) {
    case PromptSwitch::kPcNewer:
    case PromptSwitch::kDriveNewer: {
      const bool pc_newer = *prompt == PromptSwitch::kPcNewer;
      text += Line(kConfirmReplaceTitle);
      text += Line(kConfirmReplaceText);
      text += Line(pc_newer ? L"New: the file on the computer"
                            : L"New: the file on the drive");
      text += Line(pc_newer ? L"Old: its copy on the drive"
                            : L"Old: its copy on the computer");
      break;
    }
    case PromptSwitch::kMissingOnPc:
    case PromptSwitch::kMissingOnDrive:
      text += Line(kConfirmAddTitle);
      text += Line(kConfirmAddText);
      // kMissingOnPc is a drive file with no copy on the PC; kMissingOnDrive is the reverse.
      text += Line(*prompt == PromptSwitch::kMissingOnPc
                       ? L"A file on the drive has no copy on the computer."
                       : L"A file on the computer has no copy on the drive.");
      break;
  }
  text += Line(L"Folder: " + std::wstring(folder));
  // Both replace switches share the wording "a newer file", and both missing-file switches share
  // "a missing file", because All covers both directions.
  const bool replace =
      *prompt == PromptSwitch::kPcNewer || *prompt == PromptSwitch::kDriveNewer;
  text += Line(std::wstring(L"Yes copies the file, No leaves it; All keeps "
                            L"the answer for every later question about ") +
               (replace ? L"a newer file" : L"a missing file") +
               L", in both directions.");
  return text;
}

}  // namespace korvex
