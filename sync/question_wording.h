// A pending question in words, as the manager application's dialog words
// it, with the folder it is about: what `korsyncctl prompt` shows.
#ifndef KORVEX_SYNC_QUESTION_WORDING_H_
#define KORVEX_SYNC_QUESTION_WORDING_H_

#include <string>
#include <string_view>

namespace korvex {

// The dialog texts of the questions.
inline constexpr std::wstring_view kConfirmReplaceTitle = L"Confirm Replace";
inline constexpr std::wstring_view kConfirmReplaceText =
    L"Do you want to replace older file with newer version?";
inline constexpr std::wstring_view kConfirmAddTitle = L"Confirm Add";
inline constexpr std::wstring_view kConfirmAddText =
    L"Do you want to include this file in sync operation?";
// The title of the setup's folder-tree dialog.
inline constexpr std::wstring_view kSetupTitle = L"KorSync";

// Lines ended by "\n": the dialog's title and question, which side is new
// and which old (or which side lacks the file), the folder, and what the
// answers do. A switch that is none of the sync's questions is named as it
// stands.
std::wstring WordQuestion(std::wstring_view switch_text,
                          std::wstring_view folder);

}  // namespace korvex

#endif  // KORVEX_SYNC_QUESTION_WORDING_H_
