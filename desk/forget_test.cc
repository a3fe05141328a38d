#include "desk/forget.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/test_platform.h"
#include "validation/log_records.h"

namespace qbr {
namespace {

const std::string kStamp = "03-14-91 19:05";

std::string Raise(const std::string& stamp, const std::string& caller, bool pending = false) {
  return DosLines({stamp + RaisedMessage(10, 20, caller, pending)});
}

TEST(ForgetRaiseTest, TheSysopsLineForTheNumbersRaises) {
  TestPlatform p;
  const std::string log = Raise("03-10-91 10:00", "Ann Lee (#4 annie)") +
                          Raise("03-11-91 10:00", "Bob Day (#5)") +
                          Raise("03-12-91 10:00", "Ann Lee (#4 ann2)", /*pending=*/true) +
                          Raise("03-12-91 11:00", "Ann Lee");  // no account: never user 4's
  p.PutFile("QBR.LOG", log + "\x1a");
  std::string complaint;
  ASSERT_EQ(ForgetRaise("", "4", &complaint), 0) << complaint;
  // Over the end-of-file mark, as every line the log gets.
  EXPECT_EQ(p.FileData("QBR.LOG"), log + DosLines({kStamp + ForgetRaiseMessage("4")}));
  EXPECT_EQ(p.output,
            "user #4 may validate again; forgotten:\n"
            "  03-10-91 10:00 Ann Lee (#4 annie)\n"
            "  03-12-91 10:00 Ann Lee (#4 ann2) (pending)\n");
  // Once forgotten, nothing more to forget until he is raised again.
  p.output.clear();
  EXPECT_EQ(ForgetRaise("", "4", &complaint), 1);
  EXPECT_EQ(complaint, "QBR.LOG holds no raise of user #4 that is not forgotten");
  EXPECT_EQ(p.output, "");
  p.PutFile("QBR.LOG", p.FileData("QBR.LOG") + Raise("03-15-91 10:00", "Ann Lee (#4 annie)"));
  EXPECT_EQ(ForgetRaise("", "4", &complaint), 0);
  EXPECT_EQ(p.output,
            "user #4 may validate again; forgotten:\n  03-15-91 10:00 Ann Lee (#4 annie)\n");
}

TEST(ForgetRaiseTest, NothingIsWrittenWhereNothingIsForgotten) {
  const struct {
    const char* what;
    std::string dir, number;
    void (*spoil)(TestPlatform&);
    std::string complaint;
  } kCases[] = {
      {"no raise of his", "", "7", [](TestPlatform&) {},
       "QBR.LOG holds no raise of user #7 that is not forgotten"},
      {"no number", "", "", [](TestPlatform&) {},
       "--forget takes a user number, as the log writes it after #"},
      {"a number with a blank", "", "4 5", [](TestPlatform&) {},
       "--forget takes a user number, as the log writes it after #"},
      {"no log", "", "4", [](TestPlatform& p) { p.files.erase("QBR.LOG"); },
       "QBR.LOG: no log, so no raise of user #4 to forget"},
      {"no such directory", "/gone", "4", [](TestPlatform&) {}, "/gone: No such file or directory"},
      {"a log behind a link", "", "4", [](TestPlatform& p) { p.files["QBR.LOG"].link = true; },
       "QBR.LOG: is a symbolic link"},
      {"a full disk", "", "4", [](TestPlatform& p) { p.disk_free = 0; },
       "QBR.LOG: No space left on device; nothing forgotten"},
  };
  for (const auto& c : kCases) {
    TestPlatform p;
    const std::string log = Raise("03-10-91 10:00", "Ann Lee (#4 annie)");
    p.PutFile("QBR.LOG", log);
    c.spoil(p);
    std::string complaint;
    EXPECT_EQ(ForgetRaise(c.dir, c.number, &complaint), 1) << c.what;
    EXPECT_EQ(complaint, c.complaint) << c.what;
    // The log is as it was, and none is made where there was none.
    if (p.HasFile("QBR.LOG")) {
      EXPECT_EQ(p.FileData("QBR.LOG"), log) << c.what;
    }
    EXPECT_EQ(p.output, "") << c.what;
  }
}

}  // namespace
}  // namespace qbr
