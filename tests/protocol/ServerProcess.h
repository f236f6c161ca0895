#pragma once
// Starts the server simulator as a real process for one test and stops it:
// a scratch folder for its data and journal, a free port (or a given one),
// and the journal read back as lines.
//
//   CServerProcess server({"--silent", "1028"});
//   ASSERT_TRUE(server.Start());
//   client.Connect(platform::LoopbackAddress(server.Port()), 16);
//   EXPECT_EQ(server.Count("4106 "), 0);
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

class CServerProcess {
 public:
  // fixtureText empty: the simulator's own fixture.xml.
  explicit CServerProcess(std::vector<std::string> args = {}, std::string fixtureText = {}, uint16_t port = 0)
      : m_args(std::move(args)), m_fixtureText(std::move(fixtureText)), m_port(port) {
    char pattern[] = "/tmp/vexa-server-XXXXXX";
    m_dir = mkdtemp(pattern);
  }
  ~CServerProcess() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  CServerProcess(const CServerProcess&) = delete;
  CServerProcess& operator=(const CServerProcess&) = delete;

  // A file beside the fixture, for packages that it names.
  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(m_dir / name, std::ios::binary) << bytes;
  }

  bool Start() {
    std::filesystem::path fixture = VEXA_SERVER_FIXTURE;
    if (!m_fixtureText.empty()) {
      fixture = m_dir / "fixture.xml";
      std::ofstream(fixture) << m_fixtureText;
    }
    std::vector<std::string> argv = {VEXA_PRINT_SERVER, "--fixture", fixture.string(), "--data",
                                     (m_dir / "data").string(), "--journal", (m_dir / "journal.txt").string(),
                                     "--port", std::to_string(m_port)};
    argv.insert(argv.end(), m_args.begin(), m_args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int rc = posix_spawn(&m_pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      m_pid = -1;
      return false;
    }
    // The first line says where it listens.
    FILE* f = fdopen(out[0], "r");
    char line[256] = {};
    const bool got = fgets(line, sizeof(line), f) != nullptr;
    fclose(f);
    unsigned port = 0;
    if (!got || std::sscanf(line, "listening on %*[^:]:%u", &port) != 1) {
      Stop();
      return false;
    }
    m_port = static_cast<uint16_t>(port);
    return true;
  }

  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

  uint16_t Port() const { return m_port; }
  const std::filesystem::path& Dir() const { return m_dir; }

  std::vector<std::string> Journal(const std::string& prefix = {}) const {
    std::ifstream in(m_dir / "journal.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
  }
  size_t Count(const std::string& prefix) const { return Journal(prefix).size(); }

  // The one file the simulator stored for an upload, or empty.
  std::string StoredUpload() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "data", ignored)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    }
    return {};
  }

 private:
  std::vector<std::string> m_args;
  std::string m_fixtureText;
  uint16_t m_port;
  std::filesystem::path m_dir;
  pid_t m_pid = -1;
};
