#pragma once
// A process of another account that takes a user's address: the attack on
// the single-instance rule and on the launcher, run for real. A forked
// child of the test; killed and reaped when the object goes. One thread.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/UnixSocket.h"
#include "tests/platform/TestAccount.h"

// A process of another account listening on an address: it accepts and
// holds its peers, or (full) never accepts and fills its backlog.
class CSquatter final {
 public:
  CSquatter(const CTestAccount& account, const std::string& address, bool full) {
    int ready[2];
    if (pipe(ready) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(ready[0]);
      if (!BecomeUser(account.Uid(), account.Gid())) _exit(2);
      platform::UnixSocket listener = platform::UnixSocket::Listen(address, full ? 0 : 16);
      if (!listener.IsOpen()) _exit(3);
      std::vector<platform::UnixSocket> held;
      if (full) {
        // Connect to ourselves until the backlog refuses: from then on
        // every connect would block.
        for (int i = 0; i < 64; ++i) {
          platform::UnixSocket probe = platform::UnixSocket::ConnectWithin(address, 0);
          if (!probe.IsOpen()) break;
          held.push_back(std::move(probe));
        }
      }
      const char one = 1;
      if (write(ready[1], &one, 1) != 1) _exit(4);
      for (;;) {
        if (full) {
          pause();
        } else {
          platform::UnixSocket peer = listener.Accept();
          if (peer.IsOpen()) held.push_back(std::move(peer));
        }
      }
    }
    close(ready[1]);
    char one = 0;
    m_listening = m_pid > 0 && read(ready[0], &one, 1) == 1;
    close(ready[0]);
  }
  ~CSquatter() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  CSquatter(const CSquatter&) = delete;
  CSquatter& operator=(const CSquatter&) = delete;
  bool IsListening() const { return m_listening; }

 private:
  pid_t m_pid = -1;
  bool m_listening = false;
};

