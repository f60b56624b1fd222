/*
 * Checks the exact unit text for ordinary values, and that %, $, backslash, quote and newline come
 * out escaped the way systemd needs.
 */
#include "platform/service/systemd_unit.h"

#include <gtest/gtest.h>

namespace qx::svc {
namespace {

TEST(SystemdUnitTest, DescribesANotifyServiceThatKeepsItsChildrenOnStop) {
  EXPECT_EQ(UnitFileText("VestrandThumbwell", "Vestrand Thumbwell", "/opt/qx/bin/QXThumbwell", "/var/lib/qxthumbwell"),
            "[Unit]\n"
            "Description=Vestrand Thumbwell\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=\"/opt/qx/bin/QXThumbwell\"\n"
            "Environment=\"QX_SYSROOT=/var/lib/qxthumbwell\"\n"
            "Environment=\"QX_SERVICE_NAME=VestrandThumbwell\"\n"
            "KillMode=process\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  EXPECT_EQ(UnitFilePath("VestrandThumbwell"), "/etc/systemd/system/VestrandThumbwell.service");
}

TEST(SystemdUnitTest, EscapesWhatSystemdWouldExpand) {
  // Description is not quoted, so its quotes stay as they are while % doubles and the newline
  // turns into a space; in ExecStart the $, % and backslash are all doubled.
  const std::string text = UnitFileText("S", "100% \"odd\"\nname", "/opt/a b/$HOME/x\\y%n", "/srv/root 50%");
  EXPECT_NE(text.find("Description=100%% \"odd\" name\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ExecStart=\"/opt/a b/$$HOME/x\\\\y%%n\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Environment=\"QX_SYSROOT=/srv/root 50%%\"\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace qx::svc
