// The command finds the daemon's control socket only while both form the
// instance name alike, with and without VEXA_DAEMON_NAME.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/DaemonEntry.h"
#include "tools/vexa/DaemonName.h"

namespace {

TEST(DaemonName, TheCommandFormsTheDaemonsInstanceName) {
  ASSERT_EQ(unsetenv("VEXA_DAEMON_NAME"), 0);
  EXPECT_EQ(vexa::DaemonInstanceName(), host::InstanceEventName());
  ASSERT_EQ(setenv("VEXA_DAEMON_NAME", "second", 1), 0);
  EXPECT_EQ(vexa::DaemonInstanceName(), host::InstanceEventName());
  EXPECT_NE(vexa::DaemonInstanceName().find("second"), std::string::npos);
  ASSERT_EQ(unsetenv("VEXA_DAEMON_NAME"), 0);
}

}  // namespace
