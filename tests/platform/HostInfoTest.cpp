/*
 * Checks how the address for a ticket is chosen from a resolved name and a list of interfaces, and
 * what the real host reports. The choice works on values passed in, so the table needs no
 * particular network.
 */
#include "platform/HostInfo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

// inet_addr gives the address in network byte order, the form that the table hands to the chooser.
uint32_t Ip(const char* dotted) { return inet_addr(dotted); }

TEST(HostInfo, TicketAddressSkipsLoopbackAnswers) {
  using platform::InterfaceAddress;
  const InterfaceAddress lo{Ip("127.0.0.1"), true, true};
  const InterfaceAddress down{Ip("10.0.0.9"), false, false};
  const InterfaceAddress eth{Ip("192.168.4.20"), true, false};
  const InterfaceAddress wlan{Ip("172.16.1.2"), true, false};
  struct Case {
    const char* name;
    std::optional<uint32_t> resolved;
    std::vector<InterfaceAddress> interfaces;
    const char* expected;
  } cases[] = {
      {"a real answer is kept", Ip("10.1.2.3"), {lo, eth}, "10.1.2.3"},
      {"127.0.0.1 gives the first up interface", Ip("127.0.0.1"), {lo, down, eth, wlan}, "192.168.4.20"},
      {"127.0.1.1 (Debian's hosts line) too", Ip("127.0.1.1"), {wlan, eth}, "172.16.1.2"},
      {"no answer at all", std::nullopt, {eth}, "192.168.4.20"},
      {"only loopback and down interfaces", Ip("127.0.1.1"), {lo, down}, "255.255.255.255"},
      {"nothing", std::nullopt, {}, "255.255.255.255"},
  };
  // Without a usable answer, the first interface that is up and not loopback wins, so list order
  // decides: wlan before eth gives 172.16.1.2. With none left, the result is 255.255.255.255.
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ChooseTicketAddress(c.resolved, c.interfaces), c.expected) << c.name;
  }
}

TEST(HostInfo, ThisHostNeverReportsLoopback) {
  const std::string ip = platform::HostIPv4Address();
  in_addr parsed{};
  ASSERT_EQ(inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
  // Searching backwards from position 0 can match only at the start, so a result of 0 would mean
  // the address begins with 127.
  EXPECT_NE(ip.rfind("127.", 0), 0u) << ip;
}

}  // namespace
