#include "validation/logged_codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/test_platform.h"

namespace qbr {
namespace {

const std::string kStem = "WNAKP[LZG";  // John Smith's old code at shift 3
const std::string kIndent(17, ' ');

std::string Block(const std::string& name, const std::string& code,
                  const std::string& street = "123 Main St",
                  const std::string& city = "Springfield, Il 62701") {
  std::string text;
  for (const std::string& line : AddressBlockLines(name, street, city, code)) text += line + "\r\n";
  return text;
}

std::string Opening(const std::string& name) {
  return DosLines({std::string(58, '*'), "03-14-91 19:05 " + name + " on."});
}

// Does the log give John Smith a letter with the old code to use up?
bool HasLetter(const std::string& name = "John Smith") {
  return FindUnspentLetter({{name, kStem}}).outcome == LetterSearch::kFound;
}

TEST(FindUnspentLetterTest, OnlyAWholeBlockForThisCallerCounts) {
  const std::string other = Opening("Mary Jones") + Block("Mary Jones", "XJREHADJGT4");
  const std::string header = "               Entered Following Address:";
  const std::string label = "               User Given Following Code : ";
  const struct {
    const char* what;
    std::string log;
    bool found;
  } kCases[] = {
      {"his block among others'",
       other + Opening("John Smith") + Block("John Smith", kStem + "7") + other, true},
      {"any trailing character", Block("John Smith", kStem + "~"), true},
      {"his block, a log edited on Linux",
       header + "\n" + kIndent + "John Smith\n" + kIndent + "1\n" + kIndent + "2\n" + label +
           kStem + "1\n",
       true},
      {"no log lines", "", false},
      {"another caller's block with the code", Block("Mary Jones", kStem + "7"), false},
      {"the name in other letters", Block("JOHN SMITH", kStem + "7"), false},
      {"his block with another code", Block("John Smith", "XJREHADJGT4"), false},
      {"the code less one character", Block("John Smith", kStem), false},
      {"the code and more", Block("John Smith", kStem + "77"), false},
      {"the code in other letters", Block("John Smith", "wNAKP[LZG7"), false},
      {"a street typed as a code line",
       Block("John Smith", "XJREHADJGT4", "User Given Following Code : " + kStem + "7"), false},
      {"a street typed as a code line with the blanks",
       Block("John Smith", "XJREHADJGT4", "  User Given Following Code : " + kStem + "7"), false},
      {"a zip code typed as a code line",
       Block("John Smith", "XJREHADJGT4", "1 Elm", "User Given Following Code : " + kStem + "7"),
       false},
      {"a code line without its block", DosLines({label + kStem + "7"}), false},
      {"a block cut short after the street",
       DosLines({header, kIndent + "John Smith", kIndent + "1 Elm", label + kStem + "7"}), false},
      {"a block cut short, a stamped line after it",
       DosLines({header, kIndent + "John Smith", kIndent + "1 Elm", "03-14-91 19:05 John Smith on.",
                 label + kStem + "7"}),
       false},
      {"a new header ends the block before it",
       DosLines({header, kIndent + "John Smith", kIndent + "1 Elm", header, label + kStem + "7"}),
       false},
      {"a block whose last line has no line end",
       Block("John Smith", kStem + "7").substr(0, Block("John Smith", kStem + "7").size() - 2),
       false},
      {"a code line with 16 blanks",
       DosLines({header, kIndent + "John Smith", kIndent + "1", kIndent + "2",
                 " " + label + kStem + "7"}),
       false},
      {"an overlong line in the street's place",
       DosLines({header, kIndent + "John Smith", kIndent + std::string(1000, 'x'), kIndent + "2",
                 label + kStem + "7"}),
       false},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    p.PutFile(kLogName, c.log);
    EXPECT_EQ(HasLetter(), c.found) << c.what;
  }
}

TEST(FindUnspentLetterTest, TheBlockFoundAndWhatIsSpent) {
  TestPlatform p;
  const std::string spent = std::string(kSpentLabel) + "03-14-91 19:05, Code : " + kStem + "7";
  // Two letters; the first used up by a raise.
  p.PutFile(kLogName, Opening("John Smith") + Block("John Smith", kStem + "7") + Opening("x") +
                          Block("John Smith", kStem + "2") + DosLines({spent}));
  LetterSearch found = FindUnspentLetter({{"John Smith", "nothing"}, {"John Smith", kStem}});
  ASSERT_EQ(found.outcome, LetterSearch::kFound);
  EXPECT_EQ(found.letter.date, "03-14-91 19:05");
  EXPECT_EQ(found.letter.code, kStem + "2");
  p.PutFile(kLogName, p.FileData(kLogName) + DosLines({std::string(kSpentLabel) +
                                                       "03-14-91 19:05, Code : " + kStem + "2"}));
  EXPECT_EQ(FindUnspentLetter({{"John Smith", kStem}}).outcome, LetterSearch::kSpent);
}

TEST(FindUnspentLetterTest, EachCodeWithTheNameItsBlocksShow) {
  // A numbered account's name-only letter shows his whole name; the older
  // ones the name cut at 35.
  TestPlatform p;
  const std::string whole = "Mary Elizabeth Worthington Smythe-Jones";
  const std::string cut = whole.substr(0, 35);
  p.PutFile(kLogName, Block(whole, "ABCDEFGHJK1") + Block(cut, kStem + "2"));
  const struct {
    const char* what;
    std::vector<OldCode> codes;
    const char* found;  // the block's code, or nothing
  } kCases[] = {
      {"the whole name's code", {{whole, "ABCDEFGHJK"}}, "ABCDEFGHJK1"},
      {"the cut name's code", {{whole, "ABCDEFGHJK"}, {cut, kStem}}, "ABCDEFGHJK1"},
      {"the cut name's code alone", {{cut, kStem}}, "WNAKP[LZG2"},
      {"a code under the other name", {{cut, "ABCDEFGHJK"}, {whole, kStem}}, ""},
  };
  for (const auto& c : kCases) {
    LetterSearch search = FindUnspentLetter(c.codes);
    EXPECT_EQ(search.outcome == LetterSearch::kFound ? search.letter.code : "", c.found) << c.what;
  }
}

TEST(FindUnspentLetterTest, NameAsTheBlockShowsIt) {
  // The drop file's control characters stand in the log as carets.
  TestPlatform p;
  p.PutFile(kLogName, Block("John^ASmith", kStem + "7"));
  EXPECT_TRUE(HasLetter("John^ASmith"));
  EXPECT_FALSE(HasLetter("John Smith"));
}

TEST(FindUnspentLetterTest, NoLogIsNoBlock) {
  TestPlatform p;
  EXPECT_FALSE(HasLetter());
  EXPECT_FALSE(p.HasFile(kLogName));
  p.PutFile(kLogName, Block("John Smith", kStem + "7"));
  p.files[kLogName].unreadable = true;
  EXPECT_EQ(ExitCodeOf([] { HasLetter(); }), 5);
}

TEST(FindUnspentLetterTest, ALogOthersCouldWriteIsNotSearched) {
  TestPlatform p;
  p.PutFile(kLogName, Block("John Smith", kStem + "7"));
  p.files[kLogName].mode = 0620;
  LetterSearch search = FindUnspentLetter({{"John Smith", kStem}});
  EXPECT_EQ(search.outcome, LetterSearch::kUntrusted);
  EXPECT_EQ(search.fault, "can be written by group or others");
  p.files[kLogName].mode = 0600;
  p.files[kLogName].link = true;
  EXPECT_EQ(FindUnspentLetter({{"John Smith", kStem}}).fault, "is a symbolic link");
}

TEST(FindUnspentLetterTest, HugeLogIsReadAsAStream) {
  // 20 MB of other callers and one line of 8 MB with no line end in it,
  // read a few thousand bytes at a time, blocks and lines cut across reads.
  std::string others;
  for (int i = 0; i < 30000; ++i)
    others += Opening("Caller " + std::to_string(i)) +
              Block("Caller " + std::to_string(i), "ABCDEFGHJK" + std::to_string(i % 10));
  std::string log = others + std::string(8 << 20, 'x') + "\r\n" + others;
  TestPlatform p;
  p.read_limit = 4093;
  p.PutFile(kLogName, log + Block("John Smith", kStem + "3") + others);
  EXPECT_TRUE(HasLetter());
  // The whole log, for a raise that used the letter may stand anywhere after it.
  EXPECT_EQ(p.bytes_read, static_cast<int64_t>(p.FileData(kLogName).size()));

  p.PutFile(kLogName, log);
  p.bytes_read = 0;
  EXPECT_FALSE(HasLetter());
  EXPECT_EQ(p.bytes_read, static_cast<int64_t>(log.size()));
}

}  // namespace
}  // namespace qbr
