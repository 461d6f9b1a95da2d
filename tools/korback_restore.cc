/*
 * Carries out korback restore: parses its words into a RestoreRequest, picks the first attached
 * backup place whose drive holds the item at the asked level, and copies it back into its own
 * folder or into --to. RunRestore resolves the paths, opens the target folder and builds one
 * Restorer, which owns the RestoreTally and the time stamped on files. A single file goes straight
 * to StageFile; a folder goes through RestoreTree, which merges the listings of every level and
 * recurses one folder at a time. Each target folder gets a FolderBatch, whose Finish must run
 * after all its files are staged, and Report prints the tally that decides the exit code.
 */
#include "tools/korback_restore.h"

#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "backup_service/leftover_sweep.h"
#include "fileops/folder_tree.h"
#include "fileops/path_lookup.h"
#include "fileops/path_text.h"
#include "platform/text.h"
#include "tools/korback_client.h"
#include "tools/korback_copies.h"
#include "tools/korback_format.h"
#include "tools/korback_versions.h"

namespace korvex {
namespace {

std::string Utf8(std::wstring_view text) { return EncodeUtf8(text); }

// Strips trailing backslashes first, so "Z:\docs\" and "Z:\docs" both give "docs"; a path with no
// backslash comes back whole, and "Z:\" gives "Z:".
std::wstring LastComponent(std::wstring_view path) {
  while (path.size() > 1 && path.back() == L'\\') path.remove_suffix(1);
  const size_t slash = path.rfind(L'\\');
  return std::wstring(
      slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

// Strips trailing backslashes as LastComponent does, then cuts at the last one:
// "Z:\docs\notes.txt" gives "Z:\docs"; a path with no backslash has the empty parent.
std::wstring ParentPath(std::wstring_view path) {
  while (path.size() > 1 && path.back() == L'\\') path.remove_suffix(1);
  const size_t slash = path.rfind(L'\\');
  if (slash == std::wstring_view::npos) return L"";
  // "Z:\x" has the parent "Z:\", not "Z:".
  if (slash == 2 && IsDriveForm(path)) return std::wstring(path.substr(0, 3));
  return std::wstring(path.substr(0, slash));
}

// A reparse point counts as a link even when it is also a directory, so IsFolder and IsLink never
// both hold for one entry.
bool IsFolder(const FindData& entry) {
  return (entry.attributes & kFileAttributeDirectory) != 0 &&
         (entry.attributes & kFileAttributeReparsePoint) == 0;
}
bool IsLink(const FindData& entry) {
  return (entry.attributes & kFileAttributeReparsePoint) != 0;
}

// What a restore did, for the closing report.
struct RestoreTally {
  // Files renamed over their targets, with their copy sizes summed in bytes.
  uint64_t restored = 0;
  uint64_t bytes = 0;
  // Targets whose size and write time already equal the copy's; nothing is written for them.
  uint64_t unchanged = 0;
  // Links found in the drive's tree and skipped, plus subfolders that opened as access denied
  // after being listed.
  uint64_t links_on_drive = 0;
  std::vector<std::wstring> newer;  // left alone without --force
  // Each failure as the full target path and the text Report prints after it.
  std::vector<std::pair<std::wstring, std::string>> failed;
};

// The files of one target folder, staged under temporary names until all
// of them are flushed, then renamed over their targets.
class FolderBatch {
 public:
  // Holds references to the target folder and the tally, so both must outlive the batch.
  FolderBatch(Folder& to, RestoreTally& tally) : to_(to), tally_(tally) {}
  // Finish empties staged_, so after it the destructor deletes nothing; without Finish every
  // staged temporary is deleted and the targets stay as they were.
  ~FolderBatch() {
    // Whatever was not renamed goes.
    for (const Staged& staged : staged_) to_.DeleteFile(staged.temporary);
  }

  Folder& folder() { return to_; }

  // The temporary must already be written, committed and, in place, dated; its size reaches the
  // tally only once the rename succeeds.
  void Add(std::wstring temporary, std::wstring name, uint64_t size) {
    staged_.push_back({std::move(temporary), std::move(name), size});
  }

  // Flushes the copies, renames each over its target and flushes the
  // renames.
  void Finish() {
    if (staged_.empty()) return;
    // One flush covers every staged copy in the folder before any rename, so a crash never leaves
    // a target renamed over unflushed content; if the flush fails, every staged file fails with
    // that error and none is renamed.
    Win32Error error = to_.Flush();
    // Moving the list out before the renames leaves staged_ empty, so the destructor cannot delete
    // a temporary that already became its target.
    std::vector<Staged> staged = std::move(staged_);
    staged_.clear();
    bool renamed = false;
    for (const Staged& copy : staged) {
      if (error == kErrorSuccess) {
        const Win32Error moved =
            to_.Move(copy.temporary, to_, copy.name, kMoveReplaceExisting);
        if (moved == kErrorSuccess) {
          ++tally_.restored;
          tally_.bytes += copy.size;
          renamed = true;
          continue;
        }
        Fail(copy.name, moved);
      } else {
        Fail(copy.name, error);
      }
      // Reached only for a file that was not renamed: its temporary is removed so nothing staged
      // stays beside the target.
      to_.DeleteFile(copy.temporary);
    }
    // A second flush makes the renames themselves durable; it is skipped when nothing was renamed.
    if (renamed) to_.Flush();
  }

  void Fail(const std::wstring& name, Win32Error error) {
    Fail(name, ErrorText(error));
  }
  void Fail(const std::wstring& name, std::string why) {
    tally_.failed.emplace_back(JoinPath(to_.path(), name), std::move(why));
  }

  // Turns the two errors a user can act on into words and shows any other as "error " followed by
  // its number.
  static std::string ErrorText(Win32Error error) {
    switch (error) {
      case kErrorAccessDenied:
        return "access denied, or a read-only file in the way";
      case kErrorDiskFull:
        return "the disk is full";
      default:
        return "error " + std::to_string(error);
    }
  }

 private:
  struct Staged {
    std::wstring temporary;
    std::wstring name;
    uint64_t size;
  };

  Folder& to_;
  RestoreTally& tally_;
  std::vector<Staged> staged_;
};

class Restorer {
 public:
  // time_step is clamped to at least 1 so the newer test stays strict: with a step of 0 a target
  // whose time equals the limit would count as newer.
  Restorer(const RestoreRequest& request, bool in_place, FileTime now,
           FileTime time_step)
      : request_(request),
        in_place_(in_place),
        now_(now),
        time_step_(time_step > 0 ? time_step : 1) {}

  RestoreTally& tally() { return tally_; }

  // One file: `copy` in `from` to `name` in the batch's folder. `current`
  // is the current copy (level 1) of the same file, when it is a file.
  void StageFile(Folder& from, const FindData& copy,
                 const std::optional<FindData>& current, FolderBatch& batch,
                 const std::wstring& name) {
    Folder& to = batch.folder();
    FindData target;
    // Only the two not-found errors mean there is no target; any other lookup error fails this
    // file without copying.
    const Win32Error found = to.EntryInfo(name, &target);
    if (found == kErrorSuccess) {
      if (IsFolder(target)) {
        batch.Fail(name,
                   "a folder is where the file goes; it is never replaced");
        return;
      }
      // A link in the target's place counts as newer unless --force is given; with --force the
      // copy is staged and the rename replaces the link itself.
      if (IsLink(target)) {
        if (!request_.force) {
          tally_.newer.push_back(JoinPath(to.path(), name));
          return;
        }
      } else if (target.size == copy.size &&
                 target.last_write_time == copy.last_write_time) {
        ++tally_.unchanged;
        return;
      } else if (!request_.force) {
        // In place the limit is the later of the restored copy's time and the current copy's:
        // restoring a copy of time 2 while the current copy has time 3 gives a limit of 3, so a
        // target of time 3 is replaced and one of time 4 is left alone. With --to only the
        // restored copy's time counts.
        FileTime limit = copy.last_write_time;
        if (in_place_ && current && current->last_write_time > limit) {
          limit = current->last_write_time;
        }
        // A drive that keeps times in steps (two seconds on FAT) rounded
        // the copy's time: a target within one step is no newer.
        if (target.last_write_time >= limit + time_step_) {
          tally_.newer.push_back(JoinPath(to.path(), name));
          return;
        }
      }
    } else if (found != kErrorFileNotFound && found != kErrorPathNotFound) {
      batch.Fail(name, found);
      return;
    }

    // Each call gives a new name, so several files staged in one folder never collide.
    const std::wstring temporary = TemporaryName();
    std::unique_ptr<StagedCopy> staged;
    // The copy is written under the temporary name and only appears under its own name in
    // FolderBatch::Finish; a failed stage or commit reports the error and adds nothing to the
    // batch.
    Win32Error error = to.StageCopyFrom(from, copy.name, copy, temporary,
                                        nullptr, nullptr, &staged);
    if (error == kErrorSuccess) error = staged->Commit();
    if (error != kErrorSuccess) {
      batch.Fail(name, error);
      return;
    }
    // In place the copy is newer than every copy on the drive, so the next
    // backup keeps it; the time is set before the rename, so no crash can
    // leave it in place with its old time.
    if (in_place_) error = to.SetLastWriteTime(temporary, now_);
    // With --to the error is still success here and the copy keeps its own time; a failed time set
    // deletes the temporary so no undated copy is renamed in.
    if (error != kErrorSuccess) {
      to.DeleteFile(temporary);
      batch.Fail(name, error);
      return;
    }
    batch.Add(temporary, name, copy.size);
  }

  // A folder as of the requested level: `levels[k]` is the folder at level
  // k (null where it has none), for k from 1 to the level.
  void RestoreTree(const std::vector<Folder*>& levels, Folder& to) {
    struct Pick {
      int level;
      FindData entry;
    };
    std::map<std::wstring, Pick> picks;
    // Walks from the highest level down to 1, and try_emplace keeps the first entry for each name,
    // so a name comes from the highest level holding it: with a.txt at levels 1 to 3 and b.txt at
    // 1 and 2, level 3 gives a.txt from 3 and b.txt from 2. Index 0 is never read.
    for (int k = static_cast<int>(levels.size()) - 1; k >= 1; --k) {
      if (levels[k] == nullptr) continue;
      FindData entry;
      std::unique_ptr<FindHandle> listing;
      // A level whose folder cannot be listed adds nothing; the lower levels still supply their
      // entries.
      if (levels[k]->List(&listing, &entry) != kErrorSuccess) continue;
      do {
        // Names IsLeftoverName accepts are skipped at every level, so they are never restored.
        if (IsLeftoverName(entry.name)) continue;
        picks.try_emplace(entry.name, Pick{k, entry});
      } while (listing->FindNext(&entry) == kErrorSuccess);
    }

    // All files of this folder go into one batch, finished before any subfolder is entered.
    FolderBatch batch(to, tally_);
    for (const auto& [name, pick] : picks) {
      if (IsLink(pick.entry)) {
        ++tally_.links_on_drive;
        continue;
      }
      // Folders wait for the second pass, after this folder's files are in place.
      if (IsFolder(pick.entry)) continue;
      // The level 1 entry of the same name, when a plain file, sets the newer limit in StageFile
      // even when the file comes from a higher level.
      std::optional<FindData> current;
      FindData level1;
      if (levels[1] != nullptr &&
          levels[1]->EntryInfo(name, &level1) == kErrorSuccess &&
          !IsFolder(level1) && !IsLink(level1)) {
        current = level1;
      }
      // The source is the folder the entry was listed from, so it is never null.
      StageFile(*levels[pick.level], pick.entry, current, batch, name);
    }
    batch.Finish();

    for (const auto& [name, pick] : picks) {
      if (!IsFolder(pick.entry)) continue;
      // Each subfolder is reopened by name at every level; owned keeps those folders open for the
      // recursion, and below holds null where a level lacks the folder.
      std::vector<std::unique_ptr<Folder>> owned(levels.size());
      std::vector<Folder*> below(levels.size(), nullptr);
      for (size_t k = 1; k < levels.size(); ++k) {
        if (levels[k] == nullptr) continue;
        const Win32Error error = levels[k]->OpenFolder(name, &owned[k]);
        if (error == kErrorSuccess) {
          below[k] = owned[k].get();
        } else if (error == kErrorAccessDenied) {
          ++tally_.links_on_drive;  // swapped for a link since the listing
        }
      }
      // The entry came from that level's listing, so this skips the subfolder only when opening it
      // there failed.
      if (below[pick.level] == nullptr) continue;
      std::unique_ptr<Folder> target;
      const Win32Error error =
          OpenTargetFolder(to, name, below[pick.level], &target);
      if (error != kErrorSuccess) {
        tally_.failed.emplace_back(
            JoinPath(to.path(), name),
            error == kErrorDirectory
                ? std::string("a file is where the folder goes")
                : FolderBatch::ErrorText(error));
        continue;
      }
      // Each call goes one folder deeper with a level vector of the same shape, index k still
      // meaning level k.
      RestoreTree(below, *target);
    }
  }

  // `name` in `to` as a folder, made like `like` when missing.
  static Win32Error OpenTargetFolder(Folder& to, const std::wstring& name,
                                     const Folder* like,
                                     std::unique_ptr<Folder>* folder) {
    // IsNotFound decides when the folder is made; any other open error is returned as it is.
    Win32Error error = to.OpenFolder(name, folder);
    if (IsNotFound(error)) {
      error = to.CreateFolder(name, FolderCreation{.like = like}, folder);
    }
    return error;
  }

 private:
  std::wstring TemporaryName() {
    // Combines the run's time reduced modulo 1000000007 with a counter raised on each call, so
    // names stay distinct within one run.
    return std::wstring(kTemporaryCopyPrefix) + L"restore-" +
           std::to_wstring(now_ % 1'000'000'007) + L"-" +
           std::to_wstring(++temporaries_);
  }

  const RestoreRequest& request_;
  const bool in_place_;
  const FileTime now_;
  const FileTime time_step_;
  RestoreTally tally_;
  uint64_t temporaries_ = 0;
};

// Opens the folder a restore writes into, made with its parents when it is
// missing.
Win32Error OpenOrMakeFolder(FileSystem& files, const std::wstring& path,
                            std::unique_ptr<Folder>* folder) {
  // An open failure other than not found is returned at once; a missing folder is made together
  // with its parents.
  Win32Error error = files.OpenFolder(path, folder);
  if (error != kErrorPathNotFound && error != kErrorFileNotFound) return error;
  // Creation may fail because the folder appeared meanwhile, so a folder that now exists still
  // counts; otherwise path not found is returned.
  if (!CreateFolderLong(files, path) && !IsDirectoryLong(files, path)) {
    return kErrorPathNotFound;
  }
  return files.OpenFolder(path, folder);
}

// The copy to restore: the first attached place that holds the item at the
// level (a file) or at any level up to it (a folder).
struct Chosen {
  std::unique_ptr<DriveCopies> copies;
  bool folder = false;
};

// Parses the UTF-8 form with from_chars, which must consume every character: "3" gives 3, while
// "", "0", "-2", "two", "3x" and values beyond int all fail.
bool TakeLevel(std::wstring_view text, int* level) {
  const std::string narrow = EncodeUtf8(text);
  const char* end = narrow.data() + narrow.size();
  auto [at, error] = std::from_chars(narrow.data(), end, *level);
  return error == std::errc() && at == end && !narrow.empty() && *level >= 1;
}

void Report(KorbackHost& host, const RestoreRequest& request,
            const BackupPlace& place, const RestoreTally& tally,
            bool in_place) {
  std::ostream& out = host.out;
  // The summary appears when something was restored, or when nothing was left alone or failed, so
  // a restore where every file was already the same still prints "Restored 0 files".
  if (tally.restored > 0 || (tally.newer.empty() && tally.failed.empty())) {
    out << "Restored " << tally.restored
        << (tally.restored == 1 ? " file (" : " files (")
        << Utf8(FormatBytes(tally.bytes)) << ") from level " << request.level
        << " of " << Utf8(place.backup_root) << ".\n";
  }
  if (tally.unchanged > 0) {
    out << tally.unchanged
        << (tally.unchanged == 1 ? " file was" : " files were")
        << " already the same as the copy.\n";
  }
  if (in_place && tally.restored > 0) {
    out << "Restored files carry the current time: the next backup keeps "
           "them as the current copies and moves the copies they replace "
           "into the history.\n";
  }
  if (tally.links_on_drive > 0) {
    out << tally.links_on_drive
        << " symbolic link(s) on the drive were left alone (never "
           "followed).\n";
  }
  if (!tally.newer.empty()) {
    out << "Left alone, newer than the copies on the drive (their changes "
           "are in no backup; --force replaces them):\n";
    for (const std::wstring& path : tally.newer) {
      out << "  " << DisplayPath(host, path) << '\n';
    }
  }
  if (!tally.failed.empty()) {
    out << "Not restored:\n";
    for (const auto& [path, why] : tally.failed) {
      out << "  " << DisplayPath(host, path) << ": " << why << '\n';
    }
  }
}

}  // namespace

// Options may come before or after the path, in any order; the request is reset first, so a
// refused line leaves the defaults plus whatever was read before the failing word.
bool ParseRestoreArguments(const std::vector<std::wstring>& arguments,
                           RestoreRequest* request, std::wstring* error) {
  *request = RestoreRequest{};
  std::vector<std::wstring> paths;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::wstring& word = arguments[i];
    if (word == L"--force") {
      request->force = true;
    } else if (word == L"--level") {
      // --level needs a following word that TakeLevel accepts; the ++i below consumes that word.
      if (i + 1 >= arguments.size() ||
          !TakeLevel(arguments[i + 1], &request->level)) {
        *error =
            L"--level takes a level number from 1 (the current copy) up, "
            L"as korback versions lists them, for example --level 2";
        return false;
      }
      ++i;
    } else if (word == L"--to") {
      // An empty word after --to is refused as if it were missing.
      if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
        *error =
            L"--to takes the folder to restore into, for example --to "
            L"/tmp/restored";
        return false;
      }
      request->to = arguments[++i];
    } else if (word.starts_with(L"--")) {
      *error = L"restore does not take \"" + word +
               L"\"; it takes PATH [--level N] [--to DIR] [--force]";
      return false;
    } else {
      // Any word not starting with "--", a single-dash one included, counts as a path.
      paths.push_back(word);
    }
  }
  // Exactly one non-empty path; none or two are refused with the same text.
  if (paths.size() != 1 || paths[0].empty()) {
    *error =
        L"restore takes one file or folder of this computer, for example "
        L"korback restore ~/Documents/notes.txt --level 2";
    return false;
  }
  request->path = paths[0];
  return true;
}

// Every early refusal returns 1 after a line on the error stream, except where
// FindCopiesOfArgument fails.
int RunRestore(const RestoreRequest& request, KorbackHost& host) {
  std::optional<std::wstring> into;
  if (!request.to.empty()) {
    // --to is resolved before anything is read, so an unusable destination fails before the drive
    // is searched.
    into = PathArgument(host, request.to);
    if (!into) {
      host.err << "korback: " << Utf8(request.to)
               << " is no folder that korback can write into.\n";
      return 1;
    }
  }
  std::wstring path;
  std::vector<BackupPlace> places;
  if (!FindCopiesOfArgument(host, request.path, &path, &places)) return 1;

  // The first place that has the copy asked for.
  Chosen chosen;
  // Each place overwrites why_not, so when no place holds the copy the reason shown is the one for
  // the last place tried.
  std::string why_not;
  for (const BackupPlace& place : places) {
    if (!place.attached) {
      why_not = "the drive " + Utf8(place.drive) + " is not attached";
      continue;
    }
    std::unique_ptr<DriveCopies> copies;
    const Win32Error opened = DriveCopies::Open(host.files, place, &copies);
    if (opened == kErrorAccessDenied) {
      why_not = "the backup root " + Utf8(place.backup_root) +
                " or its History folder is a symbolic link on the drive; it "
                "is not followed";
      continue;
    }
    if (opened != kErrorSuccess) {
      why_not = "there is no backup at " + Utf8(place.backup_root);
      continue;
    }
    // Set before the level search, this stays the reason when no level of this place yields the
    // item.
    why_not = "the drive holds no copy at level " +
              std::to_string(request.level) +
              " (korback versions lists the copies)";
    // Searches downward from the asked level: a file must sit at exactly that level, so a file met
    // first at a lower level ends the search, while a folder may start at any lower level. With
    // notes.txt at levels 1 to 3 and --level 5, levels 5 and 4 find nothing and level 3 finds a
    // file, so the place is refused.
    for (int level = request.level; level >= 1; --level) {
      std::unique_ptr<Folder> parent;
      Folder* held = nullptr;
      FindData entry;
      const Win32Error error = copies->Find(level, &parent, &held, &entry);
      // An access-denied lookup or a link as the entry ends this place at once, since a link on
      // the way is never followed.
      if (error == kErrorAccessDenied ||
          (error == kErrorSuccess && IsLink(entry))) {
        why_not = "a symbolic link on the drive is in the way at level " +
                  std::to_string(level) + "; it is not followed";
        break;
      }
      // A missing entry, or one named as a leftover, sends the search one level down.
      if (error != kErrorSuccess || IsLeftoverName(entry.name)) continue;
      // A file comes from exactly the level asked for; a folder from every
      // level up to it.
      if (!IsFolder(entry) && level != request.level) break;
      chosen.folder = IsFolder(entry);
      chosen.copies = std::move(copies);
      break;
    }
    if (chosen.copies) break;
  }
  if (!chosen.copies) {
    host.err << "korback: " << DisplayPath(host, path)
             << " cannot be restored: " << why_not << ".\n";
    return 1;
  }

  DriveCopies& copies = *chosen.copies;
  // Without --to the restore is in place: the item goes back into its own parent folder under its
  // own name.
  const bool in_place = !into.has_value();
  const std::wstring name = LastComponent(path);
  const std::wstring target_folder = in_place ? ParentPath(path) : *into;
  std::unique_ptr<Folder> to;
  // The target folder is made with its parents when missing, so a deleted parent folder comes back
  // too.
  Win32Error error = OpenOrMakeFolder(host.files, target_folder, &to);
  if (error != kErrorSuccess) {
    host.err << "korback: the folder " << DisplayPath(host, target_folder)
             << " cannot be opened to restore into: "
             << FolderBatch::ErrorText(error) << ".\n";
    return 1;
  }

  // The drive's time step widens the newer comparison; when the volume cannot be queried a step of
  // 1 keeps it exact.
  VolumeInformation drive_volume;
  if (host.files.GetVolumeInformation(copies.place().backup_root,
                                      &drive_volume) != kErrorSuccess) {
    drive_volume.write_time_step = 1;
  }
  // host.now, when set, supplies the time for in-place files; otherwise the clock is read once, so
  // every file of one restore gets the same time.
  Restorer restorer(request, in_place, host.now ? host.now() : FileTimeNow(),
                    drive_volume.write_time_step);
  RestoreTally& tally = restorer.tally();
  if (!chosen.folder) {
    std::unique_ptr<Folder> parent;
    Folder* held = nullptr;
    FindData copy;
    // The result is not checked: the search above already found a file at exactly this level in
    // this place.
    copies.Find(request.level, &parent, &held, &copy);
    std::optional<FindData> current;
    std::unique_ptr<Folder> current_parent;
    Folder* current_held = nullptr;
    FindData level1;
    // The current copy, when a plain file, sets the newer limit of an in-place restore in
    // StageFile.
    if (copies.Find(1, &current_parent, &current_held, &level1) ==
            kErrorSuccess &&
        !IsFolder(level1) && !IsLink(level1)) {
      current = level1;
    }
    FolderBatch batch(*to, tally);
    restorer.StageFile(*held, copy, current, batch, name);
    batch.Finish();
  } else {
    // The folder at each level up to the one asked for.
    std::vector<std::unique_ptr<Folder>> owned(request.level + 1);
    // Sized level + 1 so index k is level k; index 0 stays null, as RestoreTree expects.
    std::vector<Folder*> levels(request.level + 1, nullptr);
    int picked = 0;
    // Every level from 1 up whose entry is a folder is opened; picked ends as the highest, and the
    // new target folder is made like it.
    for (int level = 1; level <= request.level; ++level) {
      std::unique_ptr<Folder> parent;
      Folder* held = nullptr;
      FindData entry;
      if (copies.Find(level, &parent, &held, &entry) != kErrorSuccess ||
          !IsFolder(entry)) {
        continue;
      }
      if (held->OpenFolder(entry.name, &owned[level]) == kErrorSuccess) {
        levels[level] = owned[level].get();
        picked = level;
      }
    }
    std::unique_ptr<Folder> target;
    // A picked of 0 means no level opened a folder, reported as path not found.
    error = picked == 0 ? kErrorPathNotFound
                        : Restorer::OpenTargetFolder(*to, name, levels[picked],
                                                     &target);
    if (error != kErrorSuccess) {
      host.err << "korback: " << DisplayPath(host, JoinPath(to->path(), name))
               << " cannot be restored: "
               << (error == kErrorDirectory
                       ? std::string("a file is where the folder goes")
                       : FolderBatch::ErrorText(error))
               << ".\n";
      return 1;
    }
    restorer.RestoreTree(levels, *target);
  }
  Report(host, request, copies.place(), tally, in_place);
  // Links skipped on the drive leave the exit code at 0; only files left alone as newer or failed
  // make it 1.
  return tally.newer.empty() && tally.failed.empty() ? 0 : 1;
}

}  // namespace korvex
