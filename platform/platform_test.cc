#include "platform/platform.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/random.h"
#include "platform/testing/test_platform.h"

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
  DosTextReader file = DosTextOfFile(handle, "F");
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
  DosTextReader file = DosTextOfFile(handle, "F");
  int code = -1;
  try {
    file.ReadText(5);
  } catch (const FakeExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 5);
  EXPECT_EQ(p.screen, "Runtime error 5: File access denied.\r\n");
}

// The door's reset starts the random generator over, as a fresh door has it.
TEST(ResetPlatformStateTest, StartsTheRandomGeneratorOver) {
  auto draws = [] {
    std::string s;
    for (int i = 0; i < 8; ++i) s += static_cast<char>('a' + RandomBelow(26));
    return s;
  };
  SeedRandom(0);
  std::string fresh = draws();
  SeedRandom(12345);
  ASSERT_NE(draws(), fresh);
  ResetPlatformState();
  EXPECT_EQ(draws(), fresh);
}

TEST(EnvEntryValueTest, ExactNameFirstEntry) {
  const std::vector<std::string> env = {"PATHS=x", "PATH=/bin", "PATH=/usr/bin", "EMPTY=", "=odd"};
  EXPECT_EQ(EnvEntryValue(env, "PATH"), "/bin");
  EXPECT_EQ(EnvEntryValue(env, "EMPTY"), "");
  EXPECT_EQ(EnvEntryValue(env, "PAT"), std::nullopt);
  EXPECT_EQ(EnvEntryValue(env, "path"), std::nullopt);
  EXPECT_TRUE(EnvEntryIs("PATH=/bin", "PATH"));
  EXPECT_FALSE(EnvEntryIs("PATH", "PATH"));
}

TEST(WholeEnvValueTest, NeverCutNorUpperCased) {
  TestPlatform p;
  std::string command = "/usr/local/bin/raise " + std::string(300, 'a');
  p.environment = {"QBR_RAISEX=no", "QBR_RAISE=" + command, "QBR_RAISE=second", "lower=x"};
  EXPECT_EQ(WholeEnvValue("QBR_RAISE"), command);
  EXPECT_EQ(GetEnv("QBR_RAISE").size(), 255u);  // where the door's lookup cuts
  EXPECT_EQ(WholeEnvValue("LOWER"), "");
  EXPECT_EQ(WholeEnvValue("lower"), "x");
  EXPECT_EQ(WholeEnvValue("ABSENT"), "");
}

}  // namespace
}  // namespace qbr
