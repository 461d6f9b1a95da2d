// The questions of one folder's scan. The pass makes one for each folder
// it scans and drops it when that folder is done; the prompt channel is
// opened at the folder's first question only, and closed with the object.
//
// A question is asked only while its pair's "all" flag is 0; otherwise the
// earlier answer stands. The folder is published on the channel first (a
// channel that cannot be locked in time does not stop the question), then
// the manager is asked and its code decoded into the pair. A file is
// copied only on a yes: one that stands for all, or one given to this very
// question. A question that got no answer (the manager could not start,
// wrote none of the four codes, or a stop came first) copies nothing,
// whatever an earlier answer said.
#ifndef KORVEX_SYNC_FOLDER_QUESTIONS_H_
#define KORVEX_SYNC_FOLDER_QUESTIONS_H_

#include <memory>
#include <string>

#include "platform/named_objects.h"
#include "shared/progress_channel.h"
#include "sync/answer_flags.h"
#include "sync/manager_application.h"

namespace korvex {

// Decodes a reply into the pair (only a manager that ended has a code);
// true when the file it was asked about is copied.
bool ApplyReply(const ManagerReply& reply, AnswerPair* pair);

class FolderQuestions {
 public:
  // `folder` is the folder the questions are about: the drive folder for
  // switches 2 and 3, the PC folder for 1 and 4. The references must
  // outlive the object.
  FolderQuestions(ManagerApplication& manager, NamedObjects& objects,
                  std::wstring folder);
  FolderQuestions(const FolderQuestions&) = delete;
  FolderQuestions& operator=(const FolderQuestions&) = delete;
  ~FolderQuestions();

  // Asks about one file when the pair needs it; true when it is copied.
  bool AskIfNeeded(PromptSwitch prompt, AnswerPair* pair);

  // Whether the channel has been opened (a question was asked).
  bool channel_open() const { return channel_ != nullptr; }

 private:
  ManagerApplication& manager_;
  NamedObjects& objects_;
  const std::wstring folder_;
  std::unique_ptr<SyncPromptChannel> channel_;
};

}  // namespace korvex

#endif  // KORVEX_SYNC_FOLDER_QUESTIONS_H_
