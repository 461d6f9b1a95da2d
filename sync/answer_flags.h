// The questions the sync program asks through the manager application, the
// answers it can get, and the flags that remember them for the rest of the
// run.
//
// There are four questions, each a switch on the manager's command line.
// They share two pairs of flags: one for the two questions about a newer
// file, one for the two about a missing file. So a "yes to all" about a PC
// file missing on the drive also answers every later question about a
// drive file missing on the PC.
#ifndef KORVEX_SYNC_ANSWER_FLAGS_H_
#define KORVEX_SYNC_ANSWER_FLAGS_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvex {

enum class PromptSwitch {
  kPcNewer = 1,         // copy the newer PC file to the drive?
  kDriveNewer = 2,      // copy the newer drive file to the PC?
  kMissingOnPc = 3,     // copy the drive file the PC lacks?
  kMissingOnDrive = 4,  // copy the PC file the drive lacks?
};

// The manager's command line for a question, with its leading blank:
// " -syncreplace 1" to " -syncreplace 4".
std::wstring_view PromptSwitchText(PromptSwitch prompt);
// The question of a switch text (with or without its leading blank).
std::optional<PromptSwitch> PromptSwitchOf(std::wstring_view text);

// The first-time setup, which asks the manager application for this
// computer's folders.
inline constexpr std::wstring_view kSyncDestSwitch = L" -syncdest";

// The answer codes the manager application leaves in "KorSyncGUI".
inline constexpr uint32_t kAnswerYes = 100;
inline constexpr uint32_t kAnswerYesToAll = 150;
inline constexpr uint32_t kAnswerNo = 500;
inline constexpr uint32_t kAnswerNoToAll = 550;

// One pair of flags: the last answer, and whether it stands for every
// later question of the pair.
struct AnswerPair {
  int32_t yes = 0;
  int32_t all = 0;
  bool operator==(const AnswerPair&) const = default;
};

struct AnswerFlags {
  AnswerPair replace;  // switches 1 and 2
  AnswerPair add;      // switches 3 and 4
  AnswerPair& For(PromptSwitch prompt);
};

// Whether a code is one of the four answers.
bool IsAnswerCode(uint32_t code);
// Updates the pair by an answer code: yes from 100, 150 (1) and 500, 550
// (0); all set by 150 and 550. Any other code changes nothing.
void DecodeAnswer(uint32_t code, AnswerPair* pair);

}  // namespace korvex

#endif  // KORVEX_SYNC_ANSWER_FLAGS_H_
