#pragma once
// What the session tests share: the system log read back, an observer that
// records what it heard, a test account, a port nobody listens on, and a
// document printed through the pipe the way the plug-in prints it.
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "intake/PipeClient.h"
#include "platform/SealedFile.h"
#include "platform/Strings.h"
#include "platform/TcpSocket.h"
#include "session/SessionObserver.h"
#include "settings/Sections.h"
#include "tests/intake/PipeTestSupport.h"
#include "tests/support/SystemLogCapture.h"

// The system log's lines while the test runs, instead of the journal: each
// line's message, without its level.
class LogCapture {
 public:
  std::vector<std::string> Containing(const std::string& part) const {
    std::vector<std::string> found;
    std::istringstream lines(m_log.Text());
    std::string line;
    while (std::getline(lines, line)) {
      const size_t colon = line.find(": ");
      std::string message = colon == std::string::npos ? line : line.substr(colon + 2);
      if (message.find(part) != std::string::npos) found.push_back(std::move(message));
    }
    return found;
  }

 private:
  CSystemLogCapture m_log;
};

class Recorder final : public ISessionObserver {
 public:
  void OnOutboxChanged() override { ++outboxChanged; }
  void OnLoggedIn() override { ++loggedIn; }
  void OnConnectionLost() override { ++lost; }
  void OnListsChanged() override { ++listsChanged; }
  void OnJobOutcome(const JobOutcome& outcome) override {
    std::lock_guard<std::mutex> hold(lock);
    outcomes.push_back(outcome);
  }
  std::vector<JobOutcome> Outcomes() {
    std::lock_guard<std::mutex> hold(lock);
    return outcomes;
  }
  std::atomic<int> loggedIn{0}, lost{0}, listsChanged{0}, outboxChanged{0};
  std::mutex lock;
  std::vector<JobOutcome> outcomes;
};

inline CAccountSettings Account(const char16_t* password) {
  CAccountSettings account;
  account.AccType = 4;
  account.ID = u"zhangwei";
  account.Password = password;
  return account;
}

inline uint16_t ClosedPort() {
  platform::TcpSocket probe = platform::TcpSocket::Listen("127.0.0.1", 0, 1);
  return probe.IsOpen() ? probe.LocalPort() : 1;
}

// Prints a document the way the plug-in does, pages of about 100 kB that
// do not compress; true when every request was accepted (EndDoc's 256).
inline bool PrintDocument(const std::string& pipe, const std::u16string& name, int pages) {
  std::vector<platform::SealedFile> files;
  for (int p = 0; p < pages; ++p) {
    std::string bytes = "page " + std::to_string(p);
    uint32_t state = 2463534242u + static_cast<uint32_t>(p);
    for (int i = 0; i < 100000; ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      bytes += static_cast<char>(state & 0xFF);
    }
    files.push_back(SealedPage(PngPage(bytes)));
  }
  CPipeClient client(pipe, geteuid());
  const auto dm = A4Portrait300();
  bool ok = client.SendStartDoc(name, 7, dm);
  for (size_t p = 0; p < files.size(); ++p) {
    char page[32];
    std::snprintf(page, sizeof page, "PAGE%04zu.PNG", p);
    ok = ok && client.SendStartPage(dm) && client.SendEndPage(Utf8ToUtf16(page), files[p].Fd(), dm);
  }
  return ok && client.SendEndDoc(dm);
}
