/*
 * Tests how SyncPaths maps paths between a PC and a sync drive, using one fixed layout on drive E:
 * in which only the documents path varies. A PC path drops its drive letter on the way to the
 * drive, except under the documents folder, where only the part below that folder is kept. The way
 * back needs a drive letter from the entry; documents copies ignore it. Further cases check which
 * PC paths would land in the drive's own folders, and which strings count as plain drive paths.
 */
#include "sync/sync_paths.h"

#include <string>

#include "gtest/gtest.h"

namespace korvex {
namespace {

// Only the documents path is a parameter, so tests can try a trailing backslash, another drive, or
// an empty one; every other layout field stays fixed.
SyncPaths Paths(std::wstring my_documents = L"C:\\Users\\ann\\Documents") {
  return SyncPaths(SyncLayout{
      .drive_sync_folder = L"E:\\KorSync",
      .identity_folder = L"E:\\KorSync\\TS_KS_W\\PC-ANN-0042",
      .my_doc_folder = L"E:\\KorSync\\TS_KS_W_MYDOC",
      .my_documents_path = std::move(my_documents),
  });
}

TEST(SyncPathsTest, PcPathsMapOntoTheDrive) {
  const SyncPaths paths = Paths();
  struct Case {
    const wchar_t* pc;
    bool my_documents;
    const wchar_t* drive;
    const wchar_t* staging;
  };
  // The first two cases show that the PC drive letter is lost: C:\Data\x and D:\Data\x both become
  // E:\KorSync\Data\x. A documents path keeps only its part below the documents folder, so
  // C:\Users\...\Documents\a\x becomes MYDOC\a\x and its staging path becomes the identity folder
  // plus \a\x.
  const Case cases[] = {
      // The same folder below two PC drives shares one drive copy.
      {L"C:\\Data\\x", false, L"E:\\KorSync\\Data\\x",
       L"E:\\KorSync\\TS_KS_W\\PC-ANN-0042\\Data\\x"},
      {L"D:\\Data\\x", false, L"E:\\KorSync\\Data\\x",
       L"E:\\KorSync\\TS_KS_W\\PC-ANN-0042\\Data\\x"},
      {L"C:\\Users\\ann\\Documents\\a\\x", true,
       L"E:\\KorSync\\TS_KS_W_MYDOC\\a\\x",
       L"E:\\KorSync\\TS_KS_W\\PC-ANN-0042\\a\\x"},
      {L"C:\\Users\\ann\\Documents", true, L"E:\\KorSync\\TS_KS_W_MYDOC",
       L"E:\\KorSync\\TS_KS_W\\PC-ANN-0042"},
      // Only at a folder boundary.
      {L"C:\\Users\\ann\\Documents2\\x", false,
       L"E:\\KorSync\\Users\\ann\\Documents2\\x",
       L"E:\\KorSync\\TS_KS_W\\PC-ANN-0042\\Users\\ann\\Documents2\\x"},
      // Letter case counts on the PC.
      {L"C:\\Users\\ann\\documents\\x", false,
       L"E:\\KorSync\\Users\\ann\\documents\\x",
       L"E:\\KorSync\\TS_KS_W\\PC-ANN-0042\\Users\\ann\\documents\\x"},
  };
  for (const Case& c : cases) {
    // The expected flag, not the computed one, is passed to the two mappings, so a wrong
    // UnderMyDocuments result cannot hide a wrong mapping.
    EXPECT_EQ(paths.UnderMyDocuments(c.pc), c.my_documents) << c.pc;
    EXPECT_EQ(paths.DriveTargetPath(c.pc, c.my_documents), c.drive) << c.pc;
    EXPECT_EQ(paths.StagingPath(c.pc, c.my_documents), c.staging) << c.pc;
  }
}

TEST(SyncPathsTest, DrivePathsMapBackWithTheEntrysLetter) {
  const SyncPaths paths = Paths();
  struct Case {
    const wchar_t* drive;
    wchar_t letter;
    const wchar_t* pc;
  };
  // The drive side is matched without regard to letter case, as the lower-case e:\korsync case
  // shows. A path outside E:\KorSync, or on another drive, maps to an empty string.
  const Case cases[] = {
      {L"E:\\KorSync\\Data\\x", L'D', L"D:\\Data\\x"},
      {L"E:\\KorSync\\TS_KS_W_MYDOC\\a\\x", L'C',
       L"C:\\Users\\ann\\Documents\\a\\x"},
      {L"e:\\korsync\\ts_ks_w_mydoc\\x", L'C', L"C:\\Users\\ann\\Documents\\x"},
      // Only at a folder boundary: a folder next to the documents' copy is
      // an ordinary one, not restored into the documents.
      {L"E:\\KorSync\\TS_KS_W_MYDOC2\\x", L'C', L"C:\\TS_KS_W_MYDOC2\\x"},
      {L"E:\\KorSync2\\x", L'C', L""},
      {L"F:\\KorSync\\x", L'C', L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths.PcSourcePath(c.drive, c.letter), c.pc) << c.drive;
  }
  // Without a documents folder its copy maps like any other folder.
  EXPECT_EQ(Paths(L"").PcSourcePath(L"E:\\KorSync\\TS_KS_W_MYDOC\\x", L'C'),
            L"C:\\TS_KS_W_MYDOC\\x");
}

TEST(SyncPathsTest, DocumentsPathsGoThereAndBack) {
  for (const wchar_t* documents :
       {L"C:\\Users\\ann\\Documents", L"C:\\Users\\ann\\Documents\\",
        L"Z:\\home\\ann\\Dokumente"}) {
    // Covers a trailing backslash and a documents folder on another drive letter.
    const SyncPaths paths = Paths(documents);
    // The base is read back from the object's layout rather than taken from the literal, so the PC
    // paths are built on whatever form the object keeps.
    const std::wstring base = paths.layout().my_documents_path;
    for (const std::wstring& pc :
         {base, base + L"\\x", base + L"\\a\\b\\report.doc"}) {
      ASSERT_TRUE(paths.UnderMyDocuments(pc)) << pc;
      const std::wstring drive = paths.DriveTargetPath(pc, true);
      // Q is none of the documents' letters, so this shows a documents copy goes back to the
      // documents' own drive, whatever letter the entry carries.
      EXPECT_EQ(paths.PcSourcePath(drive, L'Q'), pc) << documents;
    }
  }
}

TEST(SyncPathsTest, TheDrivesOwnFoldersAreNoPlaceForPcFiles) {
  const SyncPaths paths = Paths();
  struct Case {
    const wchar_t* pc;
    bool own;
  };
  // Only a root folder named TS_KS_W or TS_KS_W_MYDOC on any PC drive counts, matched without
  // regard to case and only at a folder boundary. A folder of that name inside the documents
  // folder maps below MYDOC instead, so it is not counted.
  const Case cases[] = {
      {L"C:\\TS_KS_W", true},
      {L"C:\\TS_KS_W\\x", true},
      {L"D:\\ts_ks_w_mydoc\\x", true},
      {L"C:\\TS_KS_W2\\x", false},
      {L"C:\\Data\\TS_KS_W\\x", false},
      {L"C:\\Users\\ann\\Documents\\TS_KS_W", false},  // in the documents
  };
  for (const Case& c : cases) {
    // The documents flag is computed here, because MapsOntoDriveFolders depends on which mapping
    // applies.
    EXPECT_EQ(paths.MapsOntoDriveFolders(c.pc, paths.UnderMyDocuments(c.pc)),
              c.own)
        << c.pc;
  }
}

TEST(SyncPathsTest, PlainDrivePaths) {
  struct Case {
    const wchar_t* path;
    bool plain;
  };
  const Case cases[] = {
      {L"C:\\", true},
      {L"C:\\Data", true},
      {L"C:\\Data\\", true},
      {L"c:\\a\\b c\\d.txt", true},
      {L"\\Projects", false},
      {L"C:Data", false},
      {L"C:", false},
      {L"1:\\x", false},
      {L"C:\\a\\..\\..\\x", false},
      {L"C:\\a\\.\\x", false},
      {L"C:\\a\\\\x", false},
      {L"C:\\a/x", false},
      {L"\\\\srv\\share\\x", false},
      {L"\\\\?\\C:\\x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlainDrivePath(c.path), c.plain) << c.path;
  }
}

}  // namespace
}  // namespace korvex
