#include "platform/link_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qbr {
namespace {

TEST(ChooseLinkTest, LinkVariableThenWhatTheDropFileSays) {
  const struct {
    std::vector<std::string> environment;
    DropLink said;
    LinkWay way;
    int port;
    const char* variable;  // "" when none named it
    const char* value;
  } kCases[] = {
      // QBR_LINK names the link whatever the port, ahead of QBR_COMn.
      {{"QBR_COM1=/dev/ttyS1", "QBR_LINK=stdio"},
       DorinfoPort(1),
       LinkWay::kNamed,
       1,
       "QBR_LINK",
       "stdio"},
      {{"QBR_LINK=fd:5"}, DorinfoPort(3), LinkWay::kNamed, 3, "QBR_LINK", "fd:5"},
      {{"QBR_LINK="}, DorinfoPort(1), LinkWay::kNamed, 1, "QBR_LINK", ""},  // set, even empty
      // ... and makes a call on COM0 a remote one, on port 1.
      {{"QBR_LINK=fd:5"}, DorinfoPort(0), LinkWay::kNamed, 1, "QBR_LINK", "fd:5"},
      // Else the port's own variable.
      {{"QBR_COM1=/dev/ttyS0"}, DorinfoPort(1), LinkWay::kNamed, 1, "QBR_COM1", "/dev/ttyS0"},
      {{"QBR_COM1=/dev/ttyS0", "QBR_COM2=telnet:4"},
       DorinfoPort(2),
       LinkWay::kNamed,
       2,
       "QBR_COM2",
       "telnet:4"},
      {{"QBR_COM1=a", "QBR_COM1=b"},
       DorinfoPort(1),
       LinkWay::kNamed,
       1,
       "QBR_COM1",
       "a"},  // the first entry wins
      // Else none: names match exactly, case included; COM0 is a local call.
      {{}, DorinfoPort(1), LinkWay::kNone, 1, "", ""},
      {{"QBR_COM1=/dev/ttyS0"}, DorinfoPort(2), LinkWay::kNone, 2, "", ""},
      {{"qbr_link=stdio", "QBR_LINKS=stdio", "QBR_COM10=x"},
       DorinfoPort(1),
       LinkWay::kNone,
       1,
       "",
       ""},
      {{"QBR_COM0=/dev/ttyS0"}, DorinfoPort(0), LinkWay::kNone, 0, "", ""},
      // DOOR32.SYS: always port 1, QBR_LINK whatever the comm type.
      {{"QBR_LINK=fd:5"}, Door32CommType(0), LinkWay::kNamed, 1, "QBR_LINK", "fd:5"},
      {{"QBR_LINK=fd:5"}, Door32CommType(2), LinkWay::kNamed, 1, "QBR_LINK", "fd:5"},
      // Without it comm type 0 is standard input and output; a serial or
      // Telnet handle cannot be used, and QBR_COM1 does not stand in.
      {{}, Door32CommType(0), LinkWay::kStdio, 1, "", ""},
      {{"QBR_COM1=/dev/ttyS0"}, Door32CommType(1), LinkWay::kUnusable, 1, "", ""},
      {{}, Door32CommType(2), LinkWay::kUnusable, 1, "", ""},
  };
  for (const auto& c : kCases) {
    LinkChoice choice = ChooseLink(c.environment, c.said);
    std::string where =
        std::to_string(c.said.number) + " " + ::testing::PrintToString(c.environment);
    EXPECT_EQ(choice.way, c.way) << where;
    EXPECT_EQ(choice.port, c.port) << where;
    EXPECT_EQ(choice.variable, c.variable) << where;
    EXPECT_EQ(choice.value, c.value) << where;
  }
}

}  // namespace
}  // namespace qbr
