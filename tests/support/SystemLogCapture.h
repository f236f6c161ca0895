#pragma once
// CSystemLogCapture: for the life of the object, what this process writes to
// the system log (platform::WriteSystemLog) goes to a private file instead of
// the machine's journal, and the test reads it back. Processes the test
// starts with this process's environment inherit it; a child started with an
// environment of its own gets EnvironmentEntry(); a child running as another
// account also needs ShareWith(uid).
//
//   CSystemLogCapture log;
//   ... drive the code that refuses something ...
//   EXPECT_NE(log.Text().find("warning: print pipe: refused"), std::string::npos) << log.Text();
//
// Not shared between threads; sets and restores the process's environment,
// so make it before the test starts threads.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/ScratchFolder.h"
#include "platform/SystemLog.h"

class CSystemLogCapture final {
 public:
  CSystemLogCapture() {
    if (const char* previous = ::getenv(platform::kSystemLogFileVariable)) m_previous = previous;
    // In /tmp whatever TMPDIR says: tests point TMPDIR at folders whose
    // content they check.
    if (!m_folder.Create("/tmp", "vexa-syslog")) return;
    m_path = m_folder.Path() + "/system.log";
    std::ofstream(m_path).close();
    m_active = ::setenv(platform::kSystemLogFileVariable, m_path.c_str(), 1) == 0;
  }
  ~CSystemLogCapture() {
    if (m_previous) {
      ::setenv(platform::kSystemLogFileVariable, m_previous->c_str(), 1);
    } else {
      ::unsetenv(platform::kSystemLogFileVariable);
    }
  }
  CSystemLogCapture(const CSystemLogCapture&) = delete;
  CSystemLogCapture& operator=(const CSystemLogCapture&) = delete;

  // False when no capture could be set up: a test must not go on and write
  // to the journal.
  bool IsActive() const { return m_active; }
  const std::string& Path() const { return m_path; }
  std::string EnvironmentEntry() const { return std::string(platform::kSystemLogFileVariable) + "=" + m_path; }

  // Lets a child running as uid append to the file.
  bool ShareWith(uid_t uid) const {
    return ::chmod(m_folder.Path().c_str(), 0711) == 0 && ::chown(m_path.c_str(), uid, static_cast<gid_t>(-1)) == 0;
  }

  // Every line written so far, each "<level>: <message>\n".
  std::string Text() const {
    std::ifstream in(m_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }

 private:
  platform::ScratchFolder m_folder;
  std::string m_path;
  std::optional<std::string> m_previous;
  bool m_active = false;
};
