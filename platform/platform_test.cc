#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>

#include "common/testing/test_platform.h"
#include "door/testing/door_fixture.h"

namespace qbr {
namespace {

// A file's text comes through the platform's Read, a chunk at a time, and
// only as far as the reads go.
TEST(DosTextOfFileTest, FileIsReadOnlyAsFarAsTheReadsGo) {
  TestPlatform p;
  std::string text = "10\r\n20 x\r\n" + std::string(1 << 20, 'x') + "\r\nend";
  p.PutFile("TEXT", text);
  int handle = -1;
  ASSERT_EQ(p.Open("TEXT", OpenMode::kRead, &handle), kDosOk);
  DosTextReader file = DosTextOfFile(handle);
  int16_t a = 0, b = 0;
  ASSERT_EQ(file.ReadNumber(&a), kDosOk);
  file.SkipLine();
  ASSERT_EQ(file.ReadNumber(&b), kDosOk);
  file.SkipLine();
  EXPECT_EQ(a, 10);
  EXPECT_EQ(b, 20);
  // The rest of the last line asked for is never read.
  EXPECT_EQ(p.bytes_read, static_cast<int64_t>(kReadChunk));
  EXPECT_EQ(file.ReadText(3), "xxx");
  EXPECT_EQ(file.ReadText(255), "end");
  EXPECT_TRUE(file.AtEof());
  EXPECT_EQ(p.bytes_read, static_cast<int64_t>(text.size()));
}

TEST(DosTextOfFileTest, FailedReadEndsTheDoor) {
  TestPlatform p;
  p.files["TEXT"].directory = true;
  int handle = -1;
  ASSERT_EQ(p.Open("TEXT", OpenMode::kRead, &handle), kDosOk);
  DosTextReader file = DosTextOfFile(handle);
  EXPECT_EQ(ExitCodeOf([&file] { file.ReadText(5); }), 5);
  EXPECT_EQ(p.screen, "Runtime error 5: File access denied.\r\n");
}

}  // namespace
}  // namespace qbr
