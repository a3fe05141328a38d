#include "validation/same_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/test_platform.h"
#include "validation/log_records.h"

namespace qbr {
namespace {

std::string Block(const std::string& name, const std::string& street = "123 Main St",
                  const std::string& city = "Springfield, Il 62701") {
  std::string text;
  for (const std::string& line : AddressBlockLines(name, street, city, "XJREHADJGT4"))
    text += line + "\r\n";
  return text;
}

std::string Call(const std::string& stamp, const std::string& name) {
  return DosLines({std::string(58, '*'), stamp + " " + name + " on."});
}

TEST(AddressKeyTest, LettersAndDigitsInCapitals) {
  const struct {
    const char* street_a;
    const char* city_a;
    const char* street_b;
    const char* city_b;
    bool same;
  } kCases[] = {
      {"123 Main St", "Springfield, Il 62701", "123 MAIN ST.", "springfield il 62701", true},
      {"123 Main St", "Springfield, Il 62701", "1-2-3 Main  St", "Springfield Il, 62701", true},
      {"123 Main St", "Springfield, Il 62701", "123 Main St", "Springfield, Il 62702", false},
      {"123 Main St", "Springfield, Il 62701", "124 Main St", "Springfield, Il 62701", false},
      // What the street holds never runs on into the city line.
      {"1", "2 Elm, Town", "12", "Elm, Town", false},
      // Bytes above 127 (a code page's letters) count as they are.
      {"\x8erger 1", "Town", "\x8erger 1", "town", true},
      {"\x8erger 1", "Town", "rger 1", "Town", false},
      // The code page's letter pairs in either case: MÜHLENWEG, Mühlenweg.
      {"M\x9aHLENWEG 5", "M\x9aNCHEN", "M\x81hlenweg 5", "M\x81nchen", true},
      {"PE\xa5"
       "A 12",
       "\x80"
       "ADIZ",
       "Pe\xa4"
       "a 12",
       "\x87"
       "adiz",
       true},
      {"M\x81hlenweg 5", "Town", "Muhlenweg 5", "Town", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(AddressKey(c.street_a, c.city_a) == AddressKey(c.street_b, c.city_b), c.same)
        << c.street_a << " / " << c.street_b;
  }
  // A street without a letter or digit is no address to compare.
  EXPECT_EQ(AddressKey(" .,- ", "Springfield, Il 62701"), "");
  EXPECT_EQ(AddressKey("", ""), "");
}

TEST(FindAddressGivenBeforeTest, TheFirstWholeBlockOfAnotherName) {
  const std::string mary = Call("03-14-91 19:05", "Mary Jones") + Block("Mary Jones");
  const std::string ann = Call("03-15-91 08:00", "Ann Lee") + Block("Ann Lee");
  const std::string john = Call("03-10-91 12:00", "John Smith") + Block("John Smith");
  const struct {
    const char* what;
    std::string log;
    std::string street = "123 main st.";
    AddressSearch::Outcome outcome;
    const char* name = "";
    const char* date = "";
  } kCases[] = {
      {"another name's block", mary, "123 main st.", AddressSearch::kGivenBefore, "Mary Jones",
       "03-14-91 19:05"},
      {"the first of two others", mary + ann, "123 MAIN ST", AddressSearch::kGivenBefore,
       "Mary Jones", "03-14-91 19:05"},
      {"his own block first", john + ann, "123 Main St", AddressSearch::kGivenBefore, "Ann Lee",
       "03-15-91 08:00"},
      {"his own block alone", john, "123 Main St", AddressSearch::kNew},
      {"another street", mary, "124 Main St", AddressSearch::kNew},
      {"a block before any stamp", Block("Mary Jones"), "123 Main St", AddressSearch::kGivenBefore,
       "Mary Jones", "00-00-00 00:00"},
      {"a block cut short",
       DosLines({kBlockHeader, std::string(kBlockIndent) + "Mary Jones",
                 std::string(kBlockIndent) + "123 Main St",
                 std::string(kBlockIndent) + "Springfield, Il 62701"}),
       "123 Main St", AddressSearch::kNew},
      {"a block whose last line has no line end", mary.substr(0, mary.size() - 2), "123 Main St",
       AddressSearch::kNew},
      {"a street with nothing to compare", Block("Mary Jones", "--", "Springfield, Il 62701"), "--",
       AddressSearch::kNew},
      {"no log lines", "", "123 Main St", AddressSearch::kNew},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    p.PutFile("QBR.LOG", c.log);
    AddressSearch search = FindAddressGivenBefore("John Smith", c.street, "Springfield, Il 62701");
    EXPECT_EQ(search.outcome, c.outcome) << c.what;
    EXPECT_EQ(search.earlier.caller, c.name) << c.what;
    EXPECT_EQ(search.earlier.date, c.date) << c.what;
  }
  TestPlatform p;
  EXPECT_EQ(FindAddressGivenBefore("John Smith", "1 Elm", "Town 1").outcome, AddressSearch::kNew);
}

TEST(FindAddressGivenBeforeTest, OnlyTheDoorsOwnLogIsSearched) {
  TestPlatform p;
  p.PutFile("QBR.LOG", Block("Mary Jones"));
  p.files["QBR.LOG"].mode = 0664;
  AddressSearch search =
      FindAddressGivenBefore("John Smith", "123 Main St", "Springfield, Il 62701");
  EXPECT_EQ(search.outcome, AddressSearch::kUntrusted);
  EXPECT_EQ(search.fault, "can be written by group or others");
}

}  // namespace
}  // namespace qbr
