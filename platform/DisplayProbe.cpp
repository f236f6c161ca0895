/*
 * Decides from the environment whether a display can be opened, returning a reason when it cannot.
 * A memory-drawing Qt platform settles it at once; otherwise Wayland and then X are tried, and one
 * answer suffices. Local displays are tested by connecting to their Unix socket, which is closed
 * again straight away.
 */
#include "platform/DisplayProbe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// abstractName: the path in the abstract namespace instead of the file system.
bool SocketAnswers(const std::string& path, bool abstractName) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstractName ? 1 : 0;
  // An abstract name needs one more byte for its leading zero, and the strict bound leaves room
  // for a terminator.
  if (path.empty() || path.size() + offset >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return false;
  // The length stops at the last path byte: abstract names are compared by exact length, so a
  // trailing zero would name another socket.
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
  return ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

bool WaylandAnswers(const std::string& display) {
  if (display.empty()) return false;
  if (display[0] == '/') return SocketAnswers(display, false);
  // A relative name such as wayland-0 is looked up inside XDG_RUNTIME_DIR; without that folder it
  // cannot be resolved.
  const std::string runtime = Env("XDG_RUNTIME_DIR");
  return !runtime.empty() && SocketAnswers(runtime + "/" + display, false);
}

// ":0", ":0.0", "unix:0": the local server's socket; a display on another
// host is taken on trust (the interface finds out when it connects).
bool XAnswers(const std::string& display) {
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return true;
  std::string number = display.substr(colon + 1);
  // Drops the screen: ":0.0" leaves "0", giving /tmp/.X11-unix/X0.
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  const std::string path = "/tmp/.X11-unix/X" + number;
  return SocketAnswers(path, false) || SocketAnswers(path, true);
}

}  // namespace

std::optional<std::string> WhyNoDisplay() {
  // Platforms that draw into memory need no display server.
  const std::string platform = Env("QT_QPA_PLATFORM");
  // Prefix matches, so a platform name followed by options also counts.
  if (platform.rfind("offscreen", 0) == 0 || platform.rfind("minimal", 0) == 0) return std::nullopt;
  const std::string wayland = Env("WAYLAND_DISPLAY");
  const std::string x = Env("DISPLAY");
  if (wayland.empty() && x.empty()) return "neither DISPLAY nor WAYLAND_DISPLAY is set";
  if (WaylandAnswers(wayland) || XAnswers(x)) return std::nullopt;
  return "the display (DISPLAY=" + x + ", WAYLAND_DISPLAY=" + wayland + ") cannot be reached";
}

}  // namespace platform
