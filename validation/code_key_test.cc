#include "validation/code_key.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/test_platform.h"

namespace qbr {
namespace {

std::string Bytes(const CodeKey& key) {
  return std::string(reinterpret_cast<const char*>(key.bytes), kCodeKeySize);
}

std::string Counting(uint8_t first) {
  std::string bytes;
  for (size_t i = 0; i < kCodeKeySize; ++i) bytes.push_back(static_cast<char>(first + i));
  return bytes;
}

TEST(CodeKeyTest, MissingKeyIsMadeFromRandomBytes) {
  TestPlatform p;
  CodeKey key;
  std::string fault;
  EXPECT_EQ(ReadCodeKey(&key, &fault), kDosFileNotFound);
  EXPECT_FALSE(p.HasFile(kKeyName));  // reading alone makes nothing
  for (char c : Counting(0x40)) p.random_bytes.push_back(static_cast<uint8_t>(c));
  LoadOrCreateCodeKey(&key);
  EXPECT_EQ(Bytes(key), Counting(0x40));
  EXPECT_EQ(p.FileData(kKeyName), Counting(0x40));
  EXPECT_TRUE(p.random_bytes.empty());

  // Once there, the same key is read and nothing new is drawn.
  CodeKey again;
  LoadOrCreateCodeKey(&again);
  EXPECT_EQ(Bytes(again), Counting(0x40));
  EXPECT_EQ(p.next_random_byte, 1);
}

TEST(CodeKeyTest, KeyFileInAnyLetterCase) {
  TestPlatform p;
  p.PutFile("qbr.key", Counting(7));
  CodeKey key;
  LoadOrCreateCodeKey(&key);
  EXPECT_EQ(Bytes(key), Counting(7));
  EXPECT_FALSE(p.HasFile("QBR.KEY"));
}

TEST(CodeKeyTest, AnotherNodesKeyMadeMeanwhileIsTheOneUsed) {
  TestPlatform p;
  p.before_create = [&p] { p.PutFile("QBR.KEY", Counting(0x80)); };
  CodeKey key;
  LoadOrCreateCodeKey(&key);
  EXPECT_EQ(Bytes(key), Counting(0x80));
  EXPECT_EQ(p.FileData("QBR.KEY"), Counting(0x80));
}

TEST(CodeKeyTest, DamagedKeyEndsTheDoorAndIsNeverReplaced) {
  const struct {
    const char* what;
    std::string data;
    bool directory, unreadable;
    int code;
  } kCases[] = {
      {"empty", "", false, false, 100},
      {"one byte short", Counting(1).substr(1), false, false, 100},
      {"one byte more", Counting(1) + "x", false, false, 100},
      {"far too long", std::string(100000, 'k'), false, false, 100},
      {"all zero", std::string(kCodeKeySize, '\0'), false, false, 100},
      {"a directory", "", true, false, 5},
      {"unreadable", Counting(1), false, true, 5},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    p.PutFile(kKeyName, c.data);
    p.files[kKeyName].directory = c.directory;
    p.files[kKeyName].unreadable = c.unreadable;
    CodeKey key;
    EXPECT_EQ(ExitCodeOf([&key] { LoadOrCreateCodeKey(&key); }), c.code) << c.what;
    EXPECT_EQ(p.FileData(kKeyName), c.data) << c.what;
    EXPECT_EQ(p.next_random_byte, 1) << c.what;  // no new key was drawn
    EXPECT_EQ(p.screen.rfind("Runtime error " + std::to_string(c.code), 0), 0u) << c.what;
  }
}

TEST(CodeKeyTest, KeyThatCannotBeWrittenEndsTheDoor) {
  TestPlatform p;
  p.disk_free = 10;
  CodeKey key;
  EXPECT_EQ(ExitCodeOf([&key] { LoadOrCreateCodeKey(&key); }), 101);
  EXPECT_FALSE(p.HasFile(kKeyName));
}

}  // namespace
}  // namespace qbr
