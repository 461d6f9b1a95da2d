/*
 * Asks the manager application about one file and turns its reply into an answer pair.
 * FolderQuestions opens the prompt channel at its first question and publishes the folder before
 * each ask.
 */
#include "sync/folder_questions.h"

#include <utility>

#include "sync/prompt_record.h"

namespace korvex {

bool ApplyReply(const ManagerReply& reply, AnswerPair* pair) {
  if (reply.outcome != ManagerOutcome::kEnded) return false;
  DecodeAnswer(reply.code, pair);
  // Because the code is checked too, a non-answer such as 7 copies nothing, even when a yes from
  // earlier is still in the pair.
  return IsAnswerCode(reply.code) && pair->yes == 1;
}

FolderQuestions::FolderQuestions(ManagerApplication& manager,
                                 NamedObjects& objects, std::wstring folder)
    : manager_(manager), objects_(objects), folder_(std::move(folder)) {}

FolderQuestions::~FolderQuestions() = default;

bool FolderQuestions::AskIfNeeded(PromptSwitch prompt, AnswerPair* pair) {
  if (pair->all == 1) return pair->yes == 1;
  if (!channel_) channel_ = std::make_unique<SyncPromptChannel>(objects_);
  // Published or not, the question goes on: the manager can still ask.
  channel_->Publish(MakePromptRecord(folder_));
  return ApplyReply(manager_.Ask(PromptSwitchText(prompt), folder_), pair);
}

}  // namespace korvex
