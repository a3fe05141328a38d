/*
 * Checks that an opened handle is closed exactly once, whether the reader closes it or the door
 * ends midway, and that a failed open closes nothing. CountingPlatform counts around the fake's
 * own work, and the files live in inner scopes so that their destructors have run before the
 * counts are compared.
 */
#include "platform/text_file.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"

namespace qbr {
namespace {

// Counts the handles given out and those closed again.
struct CountingPlatform : FakePlatform {
  int opened = 0;
  int closed = 0;
  int Open(const std::string& name, OpenMode mode, int* handle) override {
    int rc = FakePlatform::Open(name, mode, handle);
    if (rc == kDosOk) ++opened;
    return rc;
  }
  int Close(int handle) override {
    // Counted before the result is known, so a second close of the same handle would show even if
    // it failed.
    ++closed;
    return FakePlatform::Close(handle);
  }
};

TEST(TextFileTest, ReadsTheFileAndClosesItOnce) {
  CountingPlatform p;
  p.PutFile("QBR.CFG", "10\r\nA1\r\n");
  {
    TextFile file;
    ASSERT_EQ(file.Open("QBR.CFG"), kDosOk);
    int16_t number = 0;
    EXPECT_EQ(file.Text().ReadNumber(&number), kDosOk);
    file.Text().SkipLine();
    EXPECT_EQ(number, 10);
    EXPECT_EQ(file.Text().ReadText(2), "A1");
    file.Close();
  }
  EXPECT_EQ(p.opened, 1);
  EXPECT_EQ(p.closed, 1);
}

TEST(TextFileTest, AFileThatDoesNotOpenGivesItsErrorAndNothingToClose) {
  CountingPlatform p;
  p.files["LIMITS.CTL"].unreadable = true;
  {
    TextFile missing;
    EXPECT_EQ(missing.Open("DORINFO1.DEF"), kDosFileNotFound);
    TextFile unreadable;
    EXPECT_EQ(unreadable.Open("LIMITS.CTL"), kDosAccessDenied);
  }
  EXPECT_EQ(p.closed, 0);
}

TEST(TextFileTest, TheDoorEndingInsideAReaderLeavesNoHandleOpen) {
  CountingPlatform p;
  p.PutFile("QBR.CFG", "ten\r\n");
  try {
    TextFile file;
    ASSERT_EQ(file.Open("QBR.CFG"), kDosOk);
    int16_t number = 0;
    // CheckIo throws FakeExit here, and unwinding runs the file's destructor, which does the one
    // close.
    CheckIo(file.Text().ReadNumber(&number));
    FAIL() << "a bad number ends the door";
  } catch (const FakeExit& e) {
    EXPECT_EQ(e.code, kDosInvalidNumber);
  }
  EXPECT_EQ(p.closed, 1);
}

}  // namespace
}  // namespace qbr
