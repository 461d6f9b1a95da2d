/*
 * Turns korback's command line into a KorbackOptions. The first word picks the verb, and a
 * "--help" or "-h" anywhere after it gives help instead. Verbs that talk to the service directly
 * get their command text built here: backup and watch get a wait flag and timeout, settings and
 * clean get a prefixed destination, and cancel, reschedule and status get fixed texts. versions,
 * restore and log are handed to their own parsers. set, schedule and keep keep their raw arguments
 * for later.
 */
#include "tools/korback_options.h"

#include <charconv>
#include <string>
#include <utility>

#include "platform/text.h"

namespace korvex {

// The usage text lists every verb that ParseKorbackArguments accepts.
const std::string_view kKorbackUsage =
    "Usage: korback COMMAND [OPTIONS]\n"
    "Talks to the backup service KorBackServiceInt, which the message bus\n"
    "starts when it does not run.\n"
    "\n"
    "Commands:\n"
    "  backup [--wait] [--timeout SECONDS]\n"
    "      Starts a backup of the backup set. With --wait, follows that\n"
    "      backup with its progress until it ends and reports its outcome;\n"
    "      --timeout gives up waiting after SECONDS.\n"
    "  watch [--timeout SECONDS]\n"
    "      Sends nothing: waits for the next backup to start (asked for by\n"
    "      a button press, the schedule or another client) and follows it\n"
    "      as backup --wait does.\n"
    "  cancel\n"
    "      Cancels the backup or clean pass that runs now (with none\n"
    "      running, the next backup ends at once).\n"
    "  settings [--clean-all] DEST\n"
    "      Applies the history settings to the destination DEST (for\n"
    "      example 'E:\\Korvex backup\\PC1'): removes the history levels\n"
    "      above its maximum, or with --clean-all every history level.\n"
    "  clean DEST\n"
    "      Removes from the backup at DEST what no longer exists on this\n"
    "      computer's fixed drives.\n"
    "  reschedule\n"
    "      Makes the service read its schedule (schedConfig.txt) again.\n"
    "  status\n"
    "      Shows the last backup's result, the devices that failed, whether\n"
    "      a backup runs and when the next scheduled backup is due.\n"
    "  versions PATH\n"
    "      Lists the copies of a file or folder of this computer on the\n"
    "      drives of the backup set: the current copy (level 1) and each\n"
    "      history level, with time and size.\n"
    "  restore PATH [--level N] [--to DIR] [--force]\n"
    "      Copies a file or folder back from level N (default 1) of the\n"
    "      drive, in its own place or into the folder DIR. A folder comes\n"
    "      back as of level N. A file that is newer than the copies on the\n"
    "      drive is left alone unless --force is given.\n"
    "  log [--all]\n"
    "      Prints the last backup's result log (with --all, all of it).\n"
    "  command TEXT\n"
    "      Sends TEXT as it is, as the manager application would.\n"
    "\n"
    "Settings (files in C:\\ProgramData\\Korvex\\ZUV\\, which the service "
    "reads):\n"
    "  set\n"
    "      Lists the backup set (KorBackConfig.txt): each line with its "
    "state,\n"
    "      ok or why the backup skips it, and what to write instead.\n"
    "  set add SOURCE DEST\n"
    "      Adds the folder SOURCE, a Linux path (/home/ann) or a Windows path\n"
    "      (Z:\\home\\ann), backed up to DEST: the serial number of a "
    "Tapstone\n"
    "      drive (KX0001), a drive letter (E:), a file system of the mounts\n"
    "      file (UUID=... or LABEL=...) or a path (E:\\Backups, /media/disk),\n"
    "      followed by at most a backup folder and a computer folder (by\n"
    "      default \\Korvex backup and this computer's name). A drive named "
    "by\n"
    "      its serial number is found under whatever letter it has.\n"
    "  set remove N\n"
    "      Removes line N of the list, with the lines that belong to it.\n"
    "  schedule\n"
    "      Shows when scheduled backups run and when the next one is due.\n"
    "  schedule daily HH:MM | schedule DAYS HH:MM | schedule off\n"
    "      Sets the schedule (DAYS such as mon,wed,fri or mon-fri; HH:MM in\n"
    "      24-hour time, such as 22:00) and makes the service read it again.\n"
    "  keep [N [DRIVE]]\n"
    "      Shows how many history levels each drive keeps, or keeps N levels\n"
    "      on DRIVE (a letter such as E:, a serial number, UUID=... or\n"
    "      LABEL=...) or on every drive of the backup set: the backup and up\n"
    "      to N-1 older versions (History\\Level2 to LevelN), N from 1 to "
    "100.\n"
    "\n"
    "The service accepts every command; what it could not use is written\n"
    "to the system log.\n"
    "\n"
    "Exit status: 0 on success; 1 when a waited-for backup had a failing\n"
    "device, skipped every line of the backup set or could not read it; 2\n"
    "for a wrong command line or a refused setting (nothing is changed\n"
    "then); 3 when the service cannot be reached or the wait timed out; 4\n"
    "when the service stopped (was killed, crashed) during the waited-for\n"
    "backup, which then did not finish; 5 when a settings file could not\n"
    "be read or written.\n";

namespace {

// The trailing space separates the command word from the destination that follows it.
constexpr std::wstring_view kSettingsPrefix = L"settings force_change ";
constexpr std::wstring_view kSettingsCleanAllPrefix = L"settings clean_all ";
constexpr std::wstring_view kCleanPrefix = L"clean ";

bool TakeSeconds(std::wstring_view text, uint32_t* seconds) {
  const std::string narrow = EncodeUtf8(text);
  const char* end = narrow.data() + narrow.size();
  auto [at, error] = std::from_chars(narrow.data(), end, *seconds);
  // The whole text must be a number that fits in uint32_t. "10s" fails because of leftover text,
  // and "99999999999" fails as out of range.
  return error == std::errc() && at == end && !narrow.empty();
}

// The service reads a command by the words it holds anywhere: a destination
// holding one of them would turn into another command.
bool ChangesTheCommand(std::wstring_view destination) {
  // "clean " is matched with its space, so "E:\\cleaner" is allowed but "E:\\clean up" is
  // rejected.
  return destination.find(L"clean ") != std::wstring_view::npos ||
         destination.find(L"clean_all") != std::wstring_view::npos ||
         destination.find(L"force_change") != std::wstring_view::npos;
}

bool Fail(std::wstring* error, std::wstring text) {
  *error = std::move(text);
  return false;
}

}  // namespace

bool ParseKorbackArguments(const std::vector<std::wstring>& arguments,
                           KorbackOptions* options, std::wstring* error) {
  *options = KorbackOptions{};
  if (arguments.empty()) {
    return Fail(error, L"no command given (see korback --help)");
  }
  const std::wstring& verb = arguments[0];
  if (verb == L"--help" || verb == L"-h" || verb == L"help") {
    options->verb = KorbackVerb::kHelp;
    return true;
  }
  std::vector<std::wstring> rest(arguments.begin() + 1, arguments.end());
  // This runs before the verb is checked, so even "bogus --help" gives help.
  for (const std::wstring& argument : rest) {
    if (argument == L"--help" || argument == L"-h") {
      options->verb = KorbackVerb::kHelp;
      return true;
    }
  }

  if (verb == L"command") {
    // Exactly one TEXT is needed, but that TEXT may be empty.
    if (rest.size() != 1) {
      return Fail(error,
                  L"command takes exactly one TEXT (quote it; \"\" sends the "
                  L"empty text)");
    }
    options->verb = KorbackVerb::kCommand;
    options->command_text = rest[0];
    return true;
  }
  if (verb == L"backup" || verb == L"watch") {
    // watch always follows a run (one that it did not ask for); backup
    // only with --wait.
    const bool watch = verb == L"watch";
    options->verb = watch ? KorbackVerb::kWatch : KorbackVerb::kBackup;
    options->wait = watch;
    bool timeout_given = false;
    // "--timeout" takes the next word. When it is the last word, it falls to the error branch.
    // watch does not accept "--wait" at all.
    for (size_t i = 0; i < rest.size(); ++i) {
      if (!watch && rest[i] == L"--wait") {
        options->wait = true;
      } else if (rest[i] == L"--timeout" && i + 1 < rest.size()) {
        if (!TakeSeconds(rest[++i], &options->timeout_seconds)) {
          return Fail(error, L"--timeout takes a number of seconds, not \"" +
                                 rest[i] + L"\"");
        }
        timeout_given = true;
      } else {
        return Fail(error, verb + L" does not take \"" + rest[i] + L"\"");
      }
    }
    // Only backup can reach this error, because watch always waits.
    if (timeout_given && !options->wait) {
      return Fail(error, L"--timeout goes with --wait");
    }
    return true;
  }
  if (verb == L"settings" || verb == L"clean") {
    bool clean_all = false;
    std::vector<std::wstring> destinations;
    for (const std::wstring& argument : rest) {
      // "--clean-all" is a flag only for settings. For clean, the same word counts as a
      // destination.
      if (verb == L"settings" && argument == L"--clean-all") {
        clean_all = true;
      } else {
        destinations.push_back(argument);
      }
    }
    // Rejects no destination, two or more destinations, and an empty one.
    if (destinations.size() != 1 || destinations[0].empty()) {
      return Fail(error, verb +
                             L" takes one destination, for example "
                             L"\"E:\\Korvex backup\\PC1\"");
    }
    const std::wstring& destination = destinations[0];
    if (ChangesTheCommand(destination)) {
      return Fail(error, L"the destination \"" + destination +
                             L"\" holds a word of another command "
                             L"(\"clean \", \"clean_all\" or "
                             L"\"force_change\"), which the service would "
                             L"obey instead");
    }
    // For example, clean "E:\\B" sends "clean E:\\B", and settings --clean-all "E:\\B" sends
    // "settings clean_all E:\\B".
    if (verb == L"clean") {
      options->verb = KorbackVerb::kClean;
      options->command_text = std::wstring(kCleanPrefix) + destination;
    } else {
      options->verb = KorbackVerb::kSettings;
      options->command_text =
          std::wstring(clean_all ? kSettingsCleanAllPrefix : kSettingsPrefix) +
          destination;
    }
    return true;
  }
  if (verb == L"versions") {
    options->verb = KorbackVerb::kVersions;
    return ParseVersionsArguments(rest, &options->versions, error);
  }
  if (verb == L"restore") {
    options->verb = KorbackVerb::kRestore;
    return ParseRestoreArguments(rest, &options->restore, error);
  }
  if (verb == L"log") {
    options->verb = KorbackVerb::kLog;
    return ParseLogArguments(rest, &options->log, error);
  }
  static constexpr std::pair<std::wstring_view, KorbackVerb> kSettingsVerbs[] =
      {{L"set", KorbackVerb::kSet},
       {L"schedule", KorbackVerb::kSchedule},
       {L"keep", KorbackVerb::kKeep}};
  // These verbs are not checked here. Their words go into options->arguments unchanged.
  for (const auto& [name, settings_verb] : kSettingsVerbs) {
    if (verb != name) continue;
    options->verb = settings_verb;
    options->arguments = rest;
    return true;
  }
  struct Plain {
    std::wstring_view name;
    KorbackVerb verb;
    std::wstring_view text;
  };
  static constexpr Plain kPlain[] = {
      {L"cancel", KorbackVerb::kCancel, L"cancel"},
      {L"reschedule", KorbackVerb::kReschedule, L"reschedule"},
      {L"status", KorbackVerb::kStatus, L""},
  };
  for (const Plain& plain : kPlain) {
    if (verb != plain.name) continue;
    // These verbs take no arguments, so any extra word is an error. status carries an empty
    // command_text.
    if (!rest.empty()) {
      return Fail(error, verb + L" takes no arguments");
    }
    options->verb = plain.verb;
    options->command_text = plain.text;
    return true;
  }
  // Reached only when the first word matches no verb above.
  return Fail(error, L"unknown command \"" + verb + L"\" (see korback --help)");
}

}  // namespace korvex
