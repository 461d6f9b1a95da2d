#include "backup_service/path_utilities.h"

#include <vector>

#include "platform/special_folders.h"
#include "platform/text.h"

namespace korvex {

namespace {

constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

bool IsDriveForm(std::wstring_view path) {
  return path.size() >= 2 && path[1] == L':';
}

bool IsUncForm(std::wstring_view path) {
  return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
}

bool IsAsciiLetter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool HasForbiddenCharacter(std::wstring_view text) {
  return text.find_first_of(L"/:?\"<>|") != std::wstring_view::npos;
}

// The drive or UNC form of an ordinary path with no character a path may
// not hold; `limit_length` adds the length rules of the ordinary form.
bool IsSoundPath(std::wstring_view path, bool limit_length) {
  size_t length = Utf16Length(path);
  bool shaped;
  if (IsDriveForm(path) && IsAsciiLetter(path[0])) {
    shaped = !limit_length || (length >= 2 && length <= kMaxPathLength);
  } else if (IsUncForm(path)) {
    shaped = length >= 13 && (!limit_length || length <= kMaxPathLength);
  } else {
    return false;
  }
  return shaped && !HasForbiddenCharacter(path.substr(2));
}

// Length of the part of a path that no folder creation can make: the drive
// ("C:"), the share ("\\server\share"), either in its long form, or 0.
size_t RootLength(std::wstring_view path) {
  size_t start = 0;
  if (path.starts_with(kLongUncPrefix)) {
    start = kLongUncPrefix.size();
  } else if (path.starts_with(kLongPrefix)) {
    return path.size() >= kLongPrefix.size() + 2 ? kLongPrefix.size() + 2 : 0;
  } else if (IsDriveForm(path)) {
    return 2;
  } else if (IsUncForm(path)) {
    start = 2;
  } else {
    return 0;
  }
  size_t after_server = path.find(L'\\', start);
  if (after_server == std::wstring_view::npos) return path.size();
  size_t after_share = path.find(L'\\', after_server + 1);
  return after_share == std::wstring_view::npos ? path.size() : after_share;
}

}  // namespace

std::wstring ToLongPath(std::wstring_view path) {
  if (path.starts_with(kLongPrefix)) return std::wstring(path);
  if (IsDriveForm(path)) return std::wstring(kLongPrefix) + std::wstring(path);
  if (IsUncForm(path)) {
    return std::wstring(kLongUncPrefix) + std::wstring(path.substr(2));
  }
  return L"";
}

std::wstring LongOrSame(const std::wstring& path) {
  std::wstring long_path = ToLongPath(path);
  return long_path.empty() ? path : long_path;
}

Win32Error FindFirstLong(FileSystem& files, std::wstring_view folder,
                         FindData* first, std::unique_ptr<FindHandle>* handle) {
  std::wstring pattern(folder);
  pattern += folder.ends_with(L'\\') ? L"*.*" : L"\\*.*";
  return WithLongPathRetry(pattern, [&](const std::wstring& path) {
    return files.FindFirst(path, first, handle);
  });
}

bool ExistsLong(FileSystem& files, std::wstring_view path, FindData* data) {
  if (path.empty()) return false;
  return WithLongPathRetry(path, [&](const std::wstring& text) {
           return files.GetFileInfo(text, data);
         }) == kErrorSuccess;
}

bool IsDirectoryLong(FileSystem& files, std::wstring_view path) {
  uint32_t attributes = kInvalidFileAttributes;
  Win32Error error = WithLongPathRetry(path, [&](const std::wstring& text) {
    return files.GetAttributes(text, &attributes);
  });
  if (error != kErrorSuccess) return path.size() == 2 && path[1] == L':';
  return (attributes & kFileAttributeDirectory) != 0;
}

bool CreateFolderLong(FileSystem& files, std::wstring_view folder) {
  std::wstring path(folder);
  if (Utf16Length(path) < kMaxPathLength) {
    Win32Error error = files.CreateDirectory(path);
    if (error == kErrorSuccess) return true;
    if (error != kErrorFilenameExcedRange) {
      return CreateParents(files, path) &&
             files.CreateDirectory(path) == kErrorSuccess;
    }
  }
  std::wstring long_path = ToLongPath(path);
  if (long_path.empty()) return false;
  if (files.CreateDirectory(long_path) == kErrorSuccess) return true;
  return CreateParents(files, long_path) &&
         files.CreateDirectory(long_path) == kErrorSuccess;
}

bool CreateParents(FileSystem& files, std::wstring_view folder) {
  // Climb until a parent can be created, remembering the ones that could
  // not; then create those again, from the top down. A loop rather than
  // recursion: a long path may have thousands of components.
  std::vector<size_t> pending;  // lengths of the parents still to create
  const size_t root = RootLength(folder);
  size_t end = folder.rfind(L'\\');
  while (true) {
    if (end == std::wstring_view::npos || end <= root) return false;
    if (files.CreateDirectory(std::wstring(folder.substr(0, end))) ==
        kErrorSuccess) {
      break;
    }
    pending.push_back(end);
    end = folder.rfind(L'\\', end - 1);
  }
  for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
    if (files.CreateDirectory(std::wstring(folder.substr(0, *it))) !=
        kErrorSuccess) {
      return false;
    }
  }
  return true;
}

bool IsValidPath(std::wstring_view path) {
  return IsSoundPath(path, /*limit_length=*/true);
}

SourceCheck CheckSourceFile(std::wstring_view path, const FindData& data) {
  if (IsDriveForm(path)) {
    size_t length = Utf16Length(path);
    if (path[0] < 32 || path.size() < 3 || path[2] != L'\\' || length < 4 ||
        length > kMaxPathLength) {
      return SourceCheck::kInvalid;
    }
  } else if (!IsUncForm(path) || CountBackslashes(path, 4) < 4) {
    return SourceCheck::kInvalid;
  }
  if (data.attributes & kFileAttributeHidden) return SourceCheck::kNotSupported;
  if (data.attributes & kFileAttributeOffline) return SourceCheck::kInvalid;
  if (data.attributes & kFileAttributeSystem) return SourceCheck::kNotSupported;
  if (data.attributes & kFileAttributeEncrypted) {
    return SourceCheck::kNotSupported;
  }
  return SourceCheck::kAccepted;
}

bool EnsureParentFolder(FileSystem& files, std::wstring_view file_path) {
  size_t end = file_path.rfind(L'\\');
  if (end == std::wstring_view::npos) return false;
  std::wstring_view folder = file_path.substr(0, end);
  if (!IsDirectoryLong(files, folder) && !CreateFolderLong(files, folder)) {
    return false;
  }
  return IsSoundPath(folder, /*limit_length=*/false);
}

int CountBackslashes(std::wstring_view text, int limit) {
  int count = 0;
  for (size_t i = 0; i < text.size() && count < limit; ++i) {
    if (text[i] == L'\\') ++count;
  }
  return count;
}

bool SetCompression(FileSystem& files, std::wstring_view path, bool on) {
  if (!IsDriveForm(path)) return false;
  std::wstring text(path);
  uint32_t attributes = kInvalidFileAttributes;
  if (files.GetAttributes(text, &attributes) != kErrorSuccess) return false;
  if (((attributes & kFileAttributeCompressed) != 0) == on) return true;
  return files.SetCompression(text, on) == kErrorSuccess;
}

std::wstring DataFilePath(FileSystem& files, std::wstring_view relative) {
  std::wstring folder = CommonAppDataFolder();
  if (folder.empty()) return L"";
  if (!IsDirectoryLong(files, folder) && !CreateFolderLong(files, folder)) {
    return L"";
  }
  return folder + std::wstring(relative);
}

bool UncShareRoot(std::wstring_view path, std::wstring* root) {
  root->clear();
  if (!IsUncForm(path)) return false;
  size_t after_server = path.find(L'\\', 2);
  if (after_server == std::wstring_view::npos) return false;
  size_t after_share = path.find(L'\\', after_server + 1);
  if (after_share == std::wstring_view::npos) return false;
  *root = path.substr(0, after_share);
  return true;
}

}  // namespace korvex
