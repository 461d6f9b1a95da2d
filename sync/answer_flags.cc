/*
 * Maps the four prompts to and from their switch texts, picks the flag pair that a prompt shares,
 * and folds the manager's answer codes into a pair.
 */
#include "sync/answer_flags.h"

#include <iterator>

#include "platform/text.h"

namespace korvex {
namespace {

constexpr std::wstring_view kSwitchTexts[] = {
    L" -syncreplace 1", L" -syncreplace 2", L" -syncreplace 3",
    L" -syncreplace 4"};

}  // namespace

std::wstring_view PromptSwitchText(PromptSwitch prompt) {
  // The enum starts at 1, so kPcNewer takes index 0; only the four enumerators may be passed.
  return kSwitchTexts[static_cast<int>(prompt) - 1];
}

std::optional<PromptSwitch> PromptSwitchOf(std::wstring_view text) {
  const std::wstring trimmed = TrimBlanks(text);
  for (size_t i = 0; i < std::size(kSwitchTexts); ++i) {
    // substr(1) drops the table's leading blank, and the input goes through TrimBlanks, so the
    // form with the blank matches too.
    if (trimmed == kSwitchTexts[i].substr(1)) {
      return static_cast<PromptSwitch>(i + 1);
    }
  }
  return std::nullopt;
}

AnswerPair& AnswerFlags::For(PromptSwitch prompt) {
  return prompt == PromptSwitch::kPcNewer || prompt == PromptSwitch::kDriveNewer
             ? replace
             : add;
}

bool IsAnswerCode(uint32_t code) {
  return code == kAnswerYes || code == kAnswerYesToAll || code == kAnswerNo ||
         code == kAnswerNoToAll;
}

void DecodeAnswer(uint32_t code, AnswerPair* pair) {
  if (!IsAnswerCode(code)) return;
  pair->yes = code == kAnswerYes || code == kAnswerYesToAll ? 1 : 0;
  // all is only ever set here, so a later plain answer updates yes while a standing to-all stays.
  if (code == kAnswerYesToAll || code == kAnswerNoToAll) pair->all = 1;
}

}  // namespace korvex
