/*
 * Runs a private bus daemon as a child process and plays the service manager on it from a second
 * thread. The constructor writes the bus configuration, forks the daemon, retries a probe
 * connection until the bus answers, and only then starts the thread that claims the manager's
 * name. Each StartTransientUnit call is parsed on that thread and stored through Record, which
 * also picks the job's outcome. The call list, job counter and chosen result are shared with the
 * test's thread under one mutex, while two atomics carry readiness and the request to stop.
 */
#include "tests/host/FakeServiceManager.h"

#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/Wait.h"

namespace fs = std::filesystem;

namespace {

bool CanConnect(const std::string& address) {
  sd_bus* bus = nullptr;
  bool ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 &&
            sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0;
  if (ok) {
    // The connection stands once Hello is answered.
    const char* unique = nullptr;
    ok = sd_bus_get_unique_name(bus, &unique) >= 0;
  }
  // Also reached when sd_bus_new failed, since a null bus is accepted here.
  sd_bus_flush_close_unref(bus);
  return ok;
}

std::string ExeOf(uint32_t pid) {
  std::error_code ec;
  // With the error code overload a process that is already gone yields an empty string instead of
  // an exception.
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// Runs on the bus thread. A negative return makes sd-bus answer the caller with that error.
int OnStartTransientUnit(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* self = static_cast<CFakeServiceManager*>(data);
  ScopeCall call;
  const char* name = nullptr;
  const char* mode = nullptr;
  if (sd_bus_message_read(m, "ss", &name, &mode) < 0) return -EINVAL;
  call.name = name;
  call.mode = mode;
  if (sd_bus_message_enter_container(m, 'a', "(sv)") < 0) return -EINVAL;
  // Zero marks the end of the property array and ends the loop.
  while (sd_bus_message_enter_container(m, 'r', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) return -EINVAL;
    const std::string k = key;
    if (k == "Slice" || k == "Description") {
      const char* value = nullptr;
      if (sd_bus_message_read(m, "v", "s", &value) < 0) return -EINVAL;
      (k == "Slice" ? call.slice : call.description) = value;
    } else if (k == "PIDs") {
      if (sd_bus_message_enter_container(m, 'v', "au") < 0) return -EINVAL;
      const void* pids = nullptr;
      size_t size = 0;
      if (sd_bus_message_read_array(m, 'u', &pids, &size) < 0) return -EINVAL;
      const auto* p = static_cast<const uint32_t*>(pids);
      // The size is in bytes, so 8 bytes give two pids. They are copied because the array belongs
      // to the message.
      call.pids.assign(p, p + size / sizeof(uint32_t));
      sd_bus_message_exit_container(m);
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return -EINVAL;
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  // Must come before the reply, which may let the caller run the program. With several pids the
  // last one's link is kept.
  for (uint32_t pid : call.pids) call.exeAtCall = ExeOf(pid);
  std::string result;
  const uint32_t id = self->Record(call, result);
  // A positive return without a reply leaves the caller waiting, yet the call is already recorded.
  if (result.empty()) return 1;  // a manager that hangs
  // The first call gets id 1 and a path ending in job/1. Reply and signal carry the same path, so
  // the caller can match them.
  const std::string job = "/org/freedesktop/systemd1/job/" + std::to_string(id);
  const int r = sd_bus_reply_method_return(m, "o", job.c_str());
  if (r < 0) return r;
  return sd_bus_emit_signal(sd_bus_message_get_bus(m), "/org/freedesktop/systemd1",
                            "org.freedesktop.systemd1.Manager", "JobRemoved", "uoss", id, job.c_str(),
                            call.name.c_str(), result.c_str());
}

const sd_bus_vtable kManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("StartTransientUnit", "ssa(sv)a(sa(sv))", "o", OnStartTransientUnit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};
}  // namespace

CFakeServiceManager::CFakeServiceManager(const fs::path& scratch) {
  const fs::path config = scratch / "bus.conf";
  const fs::path socket = scratch / "bus";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the daemon reads it.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>custom</type><listen>unix:path="
                        << socket.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow user=\"root\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  m_address = "unix:path=" + socket.string();
  m_daemon = fork();
  if (m_daemon == 0) {
    const std::string arg = "--config-file=" + config.string();
    execl("/usr/bin/dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", arg.c_str(), nullptr);
    // Reached only if exec failed; _exit skips the exit handlers and stdio buffers inherited from
    // the parent.
    _exit(127);
  }
  // On this return m_ready stays false and no thread exists; the destructor still ends a daemon
  // that was forked.
  if (m_daemon < 0 || !WaitUntil([&] { return CanConnect(m_address); }, kGenerousWaitMs, 20)) return;
  m_thread = std::thread([this] { Serve(); });
  WaitUntil([&] { return m_ready.load(); });
}

CFakeServiceManager::~CFakeServiceManager() {
  // The thread is joined before the daemon is killed, so it closes its connection while the bus is
  // still there.
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  // After a failed fork the pid is -1, and kill would then signal every process it may reach.
  if (m_daemon > 0) {
    kill(m_daemon, SIGTERM);
    waitpid(m_daemon, nullptr, 0);
  }
}

void CFakeServiceManager::SetJobResult(const std::string& result) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_jobResult = result;
}

uint32_t CFakeServiceManager::Record(const ScopeCall& call, std::string& result) {
  std::lock_guard<std::mutex> hold(m_lock);
  // Result and id are taken under one lock hold, and ids count from 1.
  result = m_jobResult;
  m_calls.push_back(call);
  return ++m_jobs;
}

std::vector<ScopeCall> CFakeServiceManager::Calls() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_calls;
}

void CFakeServiceManager::Serve() {
  sd_bus* bus = nullptr;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, m_address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0 ||
      sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                               kManagerVtable, this) < 0 ||
      sd_bus_request_name(bus, "org.freedesktop.systemd1", 0) < 0) {
    sd_bus_flush_close_unref(bus);
    return;
  }
  // Set only after the object is registered and the name is owned, so a client let in by IsRunning
  // finds both.
  m_ready = true;
  while (!m_stop) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    // Waits only when nothing is left to process, and for at most 50 ms (the unit is
    // microseconds), which bounds how late m_stop is noticed.
    if (r == 0) sd_bus_wait(bus, 50 * 1000);
  }
  sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(bus);
}
