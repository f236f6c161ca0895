/*
 * Asks systemd over D-Bus to start a transient scope around an existing process, then waits for
 * the outcome. Each StartScope call opens a connection, subscribes to job-end signals, sends the
 * request and drives the connection in its own loop of processing and polling. The two callbacks
 * run inside sd_bus_process on that same thread and report through a Progress on StartScope's
 * stack, so no lock is needed. The reply only tells whether the request was accepted; the signal
 * for the unit's job decides success.
 */
#include "platform/system/ScopeStarter.h"

#include <errno.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <time.h>

#include <cstring>

namespace platform {
namespace {

constexpr char kManagerName[] = "org.freedesktop.systemd1";
constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
constexpr char kManagerInterface[] = "org.freedesktop.systemd1.Manager";

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
struct SlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using Slot = std::unique_ptr<sd_bus_slot, SlotUnref>;

// Uses CLOCK_MONOTONIC because sd_bus_get_timeout gives absolute times on that clock, so the two
// can be compared. For 12 s and 345678901 ns the result is 12345678.
uint64_t NowUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// r is a negative errno, as sd-bus returns it; a plain errno has to be negated by the caller.
std::string Cause(const char* what, int r) { return std::string(what) + ": " + std::strerror(-r); }

// What the two callbacks learn; the wait ends when the job is known to
// have ended or the call failed.
struct Progress {
  // Points into the caller's request; OnJobRemoved dereferences it unchecked, so it is set before
  // the match is installed.
  const std::string* unitName = nullptr;
  // Does not end the wait; it only chooses between the two timeout messages.
  bool answered = false;
  bool ended = false;
  std::string jobResult;
  std::string error;
};

int OnReply(sd_bus_message* reply, void* data, sd_bus_error*) {
  auto* progress = static_cast<Progress*>(data);
  progress->answered = true;
  // A successful reply leaves ended false, because the job is then merely queued and its result
  // comes with the signal.
  if (const sd_bus_error* e = sd_bus_message_get_error(reply)) {
    progress->error = std::string("the service manager refused: ") + (e->name ? e->name : "") + " " +
                      (e->message ? e->message : "");
    progress->ended = true;
  }
  return 0;
}

int OnJobRemoved(sd_bus_message* signal, void* data, sd_bus_error*) {
  auto* progress = static_cast<Progress*>(data);
  uint32_t id = 0;
  const char* job = nullptr;
  const char* unit = nullptr;
  const char* result = nullptr;
  // The match covers the jobs of all units, so signals for other units and unreadable ones are
  // passed over and the wait goes on.
  if (sd_bus_message_read(signal, "uoss", &id, &job, &unit, &result) < 0 || !unit || !result) return 0;
  if (*progress->unitName != unit) return 0;
  progress->jobResult = result;
  progress->ended = true;
  return 0;
}

Bus OpenBus(const std::string& address, std::string& error) {
  sd_bus* raw = nullptr;
  int r = 0;
  if (address.empty()) {
    r = sd_bus_open_system(&raw);
  } else {
    r = sd_bus_new(&raw);
    if (r >= 0) r = sd_bus_set_address(raw, address.c_str());
    // Marks the peer as a bus daemon, so that sd_bus_start performs the Hello exchange;
    // sd_bus_open_system does this by itself.
    if (r >= 0) r = sd_bus_set_bus_client(raw, 1);
    if (r >= 0) r = sd_bus_start(raw);
  }
  // Takes ownership before r is checked, so a connection whose set-up failed halfway is still
  // released.
  Bus bus(raw);
  if (r < 0) {
    error = Cause("cannot reach the system bus", r);
    return nullptr;
  }
  return bus;
}

Message BuildCall(sd_bus* bus, const ScopeRequest& request, std::string& error) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, kManagerName, kManagerPath, kManagerInterface,
                                         "StartTransientUnit");
  Message m(raw);
  // Mode "fail" makes systemd refuse the request rather than replace a conflicting job that is
  // already queued.
  if (r >= 0) r = sd_bus_message_append(m.get(), "ss", request.unitName.c_str(), "fail");
  if (r >= 0) r = sd_bus_message_open_container(m.get(), 'a', "(sv)");
  if (r >= 0) r = sd_bus_message_append(m.get(), "(sv)", "Slice", "s", request.slice.c_str());
  if (r >= 0) r = sd_bus_message_append(m.get(), "(sv)", "Description", "s", request.description.c_str());
  if (r >= 0) r = sd_bus_message_append(m.get(), "(sv)", "PIDs", "au", 1, static_cast<uint32_t>(request.pid));
  // Gone from the manager's list once the program has ended, also after a failure.
  if (r >= 0) r = sd_bus_message_append(m.get(), "(sv)", "CollectMode", "s", "inactive-or-failed");
  if (r >= 0) r = sd_bus_message_close_container(m.get());
  // The method's last argument, the auxiliary units, must be present even as an array of no
  // elements.
  if (r >= 0) r = sd_bus_message_append(m.get(), "a(sa(sv))", 0);
  if (r < 0) {
    error = Cause("cannot build the scope request", r);
    return nullptr;
  }
  return m;
}

class SystemdScopeStarter final : public IScopeStarter {
 public:
  explicit SystemdScopeStarter(std::string address) : m_address(std::move(address)) {}

  ScopeResult StartScope(const ScopeRequest& request, Event& stop, uint32_t timeoutMs) override {
    ScopeResult result;
    Bus bus = OpenBus(m_address, result.error);
    if (!bus) return result;
    // Declared before the slots and therefore destroyed after them: both callbacks hold its
    // address for as long as their slots exist.
    Progress progress;
    progress.unitName = &request.unitName;
    // Asked for before the call, on the same connection: the bus handles
    // both in order, so the job's end cannot pass unseen.
    sd_bus_slot* rawMatch = nullptr;
    int r = sd_bus_match_signal_async(bus.get(), &rawMatch, kManagerName, kManagerPath, kManagerInterface,
                                      "JobRemoved", OnJobRemoved, nullptr, &progress);
    Slot match(rawMatch);
    if (r < 0) {
      result.error = Cause("cannot watch the service manager's jobs", r);
      return result;
    }
    Message call = BuildCall(bus.get(), request, result.error);
    if (!call) return result;
    // Widened before multiplying, since a 32-bit product would wrap above 4294967 ms.
    const uint64_t timeoutUs = static_cast<uint64_t>(timeoutMs) * 1000u;
    sd_bus_slot* rawCall = nullptr;
    r = sd_bus_call_async(bus.get(), &rawCall, call.get(), OnReply, &progress, timeoutUs);
    Slot pending(rawCall);
    if (r < 0) {
      result.error = Cause("cannot ask the service manager for a scope", r);
      return result;
    }
    const uint64_t deadline = NowUs() + timeoutUs;
    while (!progress.ended) {
      r = sd_bus_process(bus.get(), nullptr);
      if (r < 0) {
        result.error = Cause("the system bus failed", r);
        return result;
      }
      // Messages already read into the connection do not wake poll, so everything queued is
      // handled before sleeping.
      if (r > 0) continue;
      const uint64_t now = NowUs();
      if (now >= deadline) {
        result.error = progress.answered ? "the scope's start job did not end in time"
                                         : "the service manager did not answer in time";
        return result;
      }
      uint64_t wait = deadline - now;
      uint64_t busTimeout = 0;
      if (sd_bus_get_timeout(bus.get(), &busTimeout) >= 0 && busTimeout != UINT64_MAX) {
        // busTimeout is a point in time, not a span. One already past gives 0, so that poll
        // returns at once and sd_bus_process can act on it.
        wait = busTimeout > now ? std::min(wait, busTimeout - now) : 0;
      }
      const int events = sd_bus_get_events(bus.get());
      pollfd fds[] = {{sd_bus_get_fd(bus.get()), static_cast<short>(events < 0 ? POLLIN : events), 0},
                      {stop.Fd(), POLLIN, 0}};
      // Rounded up to whole milliseconds: 400 us becomes 1 ms, where rounding down would give 0
      // and spin until the deadline.
      const int ready = ::poll(fds, 2, static_cast<int>((wait + 999) / 1000));
      // An interrupted poll falls through to the next round, which computes the wait anew from the
      // unchanged deadline.
      if (ready < 0 && errno != EINTR) {
        result.error = Cause("cannot wait for the system bus", -errno);
        return result;
      }
      // Ends only the wait: nothing here withdraws the request, so kStopped does not tell whether
      // the process was moved.
      if (ready > 0 && fds[1].revents) {
        result.outcome = ScopeOutcome::kStopped;
        return result;
      }
    }
    if (!progress.error.empty()) {
      result.error = progress.error;
    } else if (progress.jobResult != "done") {
      result.error = "the scope's start job ended: " + progress.jobResult;
    } else {
      result.outcome = ScopeOutcome::kPlaced;
    }
    return result;
  }

 private:
  std::string m_address;
};

}  // namespace

std::unique_ptr<IScopeStarter> MakeSystemdScopeStarter(const std::string& busAddress) {
  return std::make_unique<SystemdScopeStarter>(busAddress);
}

// sd_booted returns a negative value on failure, which counts as no here.
bool SystemdRuns() { return sd_booted() > 0; }

}  // namespace platform
