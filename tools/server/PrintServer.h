#pragma once
// CPrintServer: a print management server simulator on a real TCP socket.
// It speaks the client's protocol with the project's own records, keeps the
// state seeded from a fixture (users, options, print points, prices, jobs,
// flows, statistics, an upgrade package), stores uploads in a data folder,
// and can be told to misbehave so that tests see the client's failure paths.
//
//   CPrintServer server(fixture, options);
//   if (server.Start()) { uint16_t port = server.GetPort(); ... server.Stop(); }
//
// One thread accepts, one thread serves each connection; the state is
// shared under one lock. Every reply leaves in a single write. Each command
// received is appended to the journal (if one is set) as one line,
// "<command> <detail>", for tests to read back.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/TcpSocket.h"
#include "tools/server/ChunkWriter.h"
#include "tools/server/ServerFixture.h"

struct CPrintServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 10035;
  std::filesystem::path dataFolder;   // uploads land here
  std::filesystem::path fixtureFolder;  // relative package paths start here
  std::filesystem::path journal;      // empty: none
  uint16_t language = 0x0804;         // code page of password digests
  // Misbehaviour.
  std::map<uint32_t, uint32_t> delayMs;  // command -> delay before its reply
  std::vector<uint32_t> silent;          // commands never answered
  std::vector<uint32_t> badCrc;          // commands answered with a damaged header
  std::vector<uint32_t> overlong;        // commands answered with a sealed header announcing 64 MiB + 1
  uint32_t cacheHit = 65536;
  bool noSession = false;       // open transfers without a session id
  bool refuseUpload = false;    // 4101 with StatusCode 1
  int closeAfterChunks = -1;    // drop the connection after this many chunk exchanges
  int dropAfterUploads = 0;     // this many uploads are stored whole, then their last chunk goes unanswered
  bool oversizedChunk = false;  // download chunks claim more bytes than they carry
  int64_t announceSize = -1;    // >= 0: downloads announce this size whatever they send
};

class CPrintServer final {
 public:
  CPrintServer(CServerFixture fixture, CPrintServerOptions options);
  ~CPrintServer();
  CPrintServer(const CPrintServer&) = delete;
  CPrintServer& operator=(const CPrintServer&) = delete;

  bool Start();
  void Stop();
  uint16_t GetPort() const { return m_port; }

 private:
  struct Transfer {
    std::ifstream download;
    std::unique_ptr<CChunkWriter> upload;  // set for uploads
    std::filesystem::path path;
    int32_t jobId = 0;
  };
  // What one connection has established: its user, its open transfers,
  // what a download will return.
  struct Session {
    int user = -1;  // index into the fixture's users
    std::map<uint64_t, Transfer> transfers;
    std::filesystem::path downloadSource;
    int32_t uploadJob = 0;
    int chunks = 0;
  };

  void AcceptLoop();
  void Serve(std::shared_ptr<platform::TcpSocket> socket);
  // False when the connection is to end.
  bool Handle(Session& session, const CDataBuffer& packet, CDataBuffer& reply);
  bool HandleTransfer(Session& session, uint32_t code, const CDataBuffer& packet, CDataBuffer& reply);
  void Journal(const std::string& line);
  std::filesystem::path ResolvePackage(const CString& package) const;

  CServerFixture m_state;
  CPrintServerOptions m_options;
  std::mutex m_stateLock;
  std::mutex m_journalLock;
  std::ofstream m_journal;
  platform::TcpSocket m_listen;
  uint16_t m_port = 0;
  std::thread m_acceptThread;
  std::mutex m_connectionsLock;
  std::vector<std::shared_ptr<platform::TcpSocket>> m_connections;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> m_workers;  // finished ones are joined at the next accept
  std::atomic<bool> m_stopping{false};
  std::atomic<uint64_t> m_nextSession{1};
  std::atomic<int32_t> m_nextJob{1000};
  std::atomic<int> m_uploadsDropped{0};
};
