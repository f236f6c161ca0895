// Whether a display can be opened, from the environment and the display's
// socket: a table of environments, with a Wayland socket of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/DisplayProbe.h"
#include "platform/UniqueFd.h"

namespace {

// Sets the display variables for one case and puts the old ones back.
class DisplayEnvironment {
 public:
  // A null argument unsets the variable, while an empty string sets it to nothing; the table has a
  // case for each. The old values are all saved before the first change.
  DisplayEnvironment(const char* platform, const char* x, const char* wayland, const std::string& runtime) {
    for (const char* name : kNames) {
      const char* old = getenv(name);
      // The text is copied because later setenv calls may invalidate the pointer from getenv. An
      // empty optional records that the variable was not set, so it can be unset again and not
      // left as an empty string.
      m_saved.push_back(old ? std::optional<std::string>(old) : std::nullopt);
    }
    Set("QT_QPA_PLATFORM", platform);
    Set("DISPLAY", x);
    Set("WAYLAND_DISPLAY", wayland);
    Set("XDG_RUNTIME_DIR", runtime.c_str());
  }
  ~DisplayEnvironment() {
    // Entry i of m_saved belongs to kNames[i], as the constructor filled it in that order.
    for (size_t i = 0; i < m_saved.size(); ++i) Set(kNames[i], m_saved[i] ? m_saved[i]->c_str() : nullptr);
  }

 private:
  static constexpr const char* kNames[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
  static void Set(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<std::optional<std::string>> m_saved;
};

TEST(DisplayProbeTest, NeedsADisplayNamedAndAnswering) {
  char pattern[] = "/tmp/vexa-display-XXXXXX";
  // mkdtemp replaces the X characters in the array itself, so the pattern must be writable and not
  // a string literal.
  const std::string runtime = mkdtemp(pattern);
  const std::string socketPath = runtime + "/wayland-test";
  platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(listener.Get(), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure starts zeroed and at most size minus one bytes are copied, so the path stays
  // terminated.
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // Listening is enough for a client's connect to succeed, since the kernel queues it without an
  // accept call. The test therefore needs no server thread.
  ASSERT_EQ(::listen(listener.Get(), 4), 0);

  // The order of fields is platform, X display, Wayland display. Naming offscreen is enough by
  // itself, while xcb still needs a display. The X display on another host counts as openable
  // although nothing here answers for it.
  const struct {
    const char* what;
    const char* platform;
    const char* x;
    const char* wayland;
    bool opens;
  } cases[] = {
      {"nothing named", nullptr, nullptr, nullptr, false},
      {"empty names", nullptr, "", "", false},
      {"a platform without a server", "offscreen", nullptr, nullptr, true},
      {"a named platform still needs its display", "xcb", nullptr, nullptr, false},
      {"a Wayland socket that answers", nullptr, nullptr, "wayland-test", true},
      {"a Wayland socket by path", nullptr, nullptr, socketPath.c_str(), true},
      {"a Wayland name with no socket", nullptr, nullptr, "wayland-none", false},
      {"a local X display with no server", nullptr, ":4097", nullptr, false},
      {"a malformed X display", nullptr, "nonsense", nullptr, false},
      {"an X display on another host", nullptr, "remote.example:0", nullptr, true},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so the old variables are back before the next case saves
    // them.
    DisplayEnvironment environment(c.platform, c.x, c.wayland, runtime);
    const std::optional<std::string> why = platform::WhyNoDisplay();
    // WhyNoDisplay gives a reason only when no display can be opened, hence the negation.
    EXPECT_EQ(!why.has_value(), c.opens) << c.what << ": " << why.value_or("");
  }
  std::filesystem::remove_all(runtime);
}

}  // namespace
