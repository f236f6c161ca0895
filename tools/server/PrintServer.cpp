/*
 * Runs the network side of the simulator: one thread accepts connections, and each connection gets
 * a worker that reads a packet, lets Handle build the reply, applies the configured misbehaviour
 * and writes it. Start opens the journal and the listening socket before the accept thread exists.
 * Stop ends that thread first, then shuts the live sockets so that their workers leave their reads
 * and can be joined. The socket and worker lists are shared under m_connectionsLock; the journal
 * has its own lock, so a line can be written while the state lock is held.
 */
#include "tools/server/PrintServer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/Wait.h"
#include "protocol/PasswordDigest.h"
#include "serialization/Packet.h"
#include "platform/Strings.h"

namespace {
// As the client bounds what it accepts, so does the simulator.
constexpr uint32_t kMaxBody = 64u << 20;
}  // namespace

CPrintServer::CPrintServer(CServerFixture fixture, CPrintServerOptions options)
    : m_state(std::move(fixture)), m_options(std::move(options)) {
  // Passwords are kept as the digest a password change sends, so that a
  // change can be checked and a later login compared alike.
  for (CFixtureUser& user : m_state.Users) user.Password = PasswordDigest(user.Password, m_options.language);
  // With no fixture job above 999 the first upload becomes job 1000; a highest JobID of 1005 makes
  // it 1006, so new numbers start above the seeded ones.
  int32_t highest = 999;
  for (const CFixtureJob& job : m_state.Jobs) highest = std::max(highest, job.Job.JobID);
  m_nextJob = highest + 1;
}

CPrintServer::~CPrintServer() { Stop(); }

bool CPrintServer::Start() {
  if (!m_options.journal.empty()) {
    m_journal.open(m_options.journal, std::ios::app);
    if (!m_journal.is_open()) return false;
  }
  if (!m_options.dataFolder.empty()) {
    std::error_code ignored;
    // A folder that can't be made doesn't fail the start; it is left to show when an upload's file
    // can't be opened.
    std::filesystem::create_directories(m_options.dataFolder, ignored);
  }
  m_listen = platform::TcpSocket::Listen(m_options.host, m_options.port);
  if (!m_listen.IsOpen()) return false;
  // Asked of the socket, since port 0 lets the system choose one.
  m_port = m_listen.LocalPort();
  m_acceptThread = std::thread([this] { AcceptLoop(); });
  return true;
}

void CPrintServer::Stop() {
  // Only the first call does the work; the destructor's call after an explicit Stop returns here.
  if (m_stopping.exchange(true)) return;
  m_listen.Shutdown();
  if (m_acceptThread.joinable()) m_acceptThread.join();
  m_listen.Close();
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> guard(m_connectionsLock);
    for (auto& c : m_connections) c->Shutdown();
    // The threads are moved out and joined after the lock is released, because Serve takes the
    // same lock on its way out and the join would otherwise deadlock.
    workers = std::move(m_workers);
  }
  for (auto& w : workers) w.thread.join();
}

void CPrintServer::AcceptLoop() {
  while (!m_stopping) {
    platform::TcpSocket accepted = m_listen.Accept();
    if (!accepted.IsOpen()) {
      if (m_stopping) return;
      platform::SleepMs(10);  // out of descriptors: let some go
      continue;
    }
    auto socket = std::make_shared<platform::TcpSocket>(std::move(accepted));
    std::lock_guard<std::mutex> guard(m_connectionsLock);
    if (m_stopping) return;
    m_connections.push_back(socket);
    // A client that reconnects all day must not leave a thread per visit.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
      if (it->done->load()) {
        // done is set after Serve has returned, so this join under the lock doesn't wait for a
        // worker that still needs the lock.
        it->thread.join();
        it = m_workers.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_workers.push_back(Worker{std::thread([this, socket, done] {
                                 Serve(socket);
                                 done->store(true);
                               }),
                               done});
  }
}

void CPrintServer::Journal(const std::string& line) {
  std::lock_guard<std::mutex> guard(m_journalLock);
  if (!m_journal.is_open()) return;
  m_journal << line << '\n';
  m_journal.flush();
}

void CPrintServer::Serve(std::shared_ptr<platform::TcpSocket> socket) {
  auto session = std::make_unique<Session>();
  CPacketReader reader(kMaxBody);
  for (;;) {
    CPacketReader::Result next = reader.Next();
    bool open = true;
    while (open && next.status == CPacketReader::kNeedMore) {
      uint8_t* space = reader.Space(next.need);
      open = space && socket->ReadExact(space, next.need);
      if (open) next = reader.Commit(next.need);
    }
    if (!open) break;
    if (next.status == CPacketReader::kBroken) {
      Journal(std::string("refused: ") + next.why);
      break;
    }
    const CPacketHeader header = next.header;
    const CDataBuffer packet = reader.TakePacket();
    Journal("recv id=" + std::to_string(header.id) + " code=" + std::to_string(header.code) +
            " length=" + std::to_string(header.length));
    CDataBuffer reply;
    // The state has already changed when a reply is withheld, delayed or damaged below, and the
    // state lock is free again, so a delay holds up this connection alone.
    if (!Handle(*session, packet, reply)) break;
    const bool silent =
        std::find(m_options.silent.begin(), m_options.silent.end(), header.code) != m_options.silent.end();
    bool sent = true;
    if (!silent && reply.GetLength() >= CPacketHeader::kSize) {
      auto delay = m_options.delayMs.find(header.code);
      if (delay != m_options.delayMs.end()) platform::SleepMs(delay->second);
      if (std::find(m_options.badCrc.begin(), m_options.badCrc.end(), header.code) != m_options.badCrc.end()) {
        // Changed after the packet was sealed; sealing it again would hide the damage.
        reply.GetWritableData()[12] ^= 0xFF;
      }
      if (std::find(m_options.overlong.begin(), m_options.overlong.end(), header.code) != m_options.overlong.end()) {
        // A list too long for any client: only the header, whose length
        // claims one byte past the clients' bound, is sent.
        CPacketHeader claim = CPacketHeader::Load(reply.GetData());
        claim.length = (64u << 20) + 1;
        claim.Seal();
        claim.Store(reply.GetWritableData());
        sent = socket->WriteAll(reply.GetData(), CPacketHeader::kSize);
      } else {
        sent = socket->WriteAll(reply.GetData(), reply.GetLength());
      }
    }
    if (!sent) break;
  }
  socket->Shutdown();
  std::lock_guard<std::mutex> guard(m_connectionsLock);
  m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), socket), m_connections.end());
}

std::filesystem::path CPrintServer::ResolvePackage(const CString& package) const {
  std::filesystem::path p(Utf16ToUtf8(package));
  if (p.is_relative()) p = m_options.fixtureFolder / p;
  return p;
}
