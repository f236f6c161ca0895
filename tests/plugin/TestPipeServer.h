#pragma once
// A stand-in for the daemon's end of the pipe, for tests of the client, the
// plug-in and the filter: listens on the pipe address of a unique name for
// this process's user, serves one
// connection at a time on its own thread, reads requests byte for byte,
// records each one (with the bytes of the page passed beside an EndPage,
// read before the reply as the daemon reads it) and answers as told.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "intake/PipeProtocol.h"
#include "platform/SealedFile.h"
#include "platform/UnixSocket.h"

class CTestPipeServer {
 public:
  // kSilent reads requests and never answers, holding the connection.
  enum class Reply { kNormal, kWrongId, kNone, kRefuseStartDoc, kRefuseEndPage, kSilent };

  struct Received {
    pipe_protocol::Request request;
    std::vector<uint8_t> raw;
    std::vector<uint8_t> pageFile;  // EndPage only: the passed page's bytes
    size_t descriptors = 0;         // passed beside the request
    bool sealed = false;            // the one passed was a sealed page
    uint64_t pageSize = 0;          // its size, read or not
    bool pngEnds = false;           // it ends with a PNG's IEND chunk
    std::chrono::steady_clock::time_point at;  // when it had arrived whole
  };

  explicit CTestPipeServer(std::string name = UniqueName()) : m_name(std::move(name)) {
    m_listener = platform::UnixSocket::Listen(pipe_protocol::PipeAddress(m_name, ::geteuid()));
    if (m_listener.IsOpen()) m_thread = std::thread([this] { Serve(); });
  }
  ~CTestPipeServer() { Stop(); }

  void Stop() {
    m_stopping = true;
    m_listener.Shutdown();
    {
      std::lock_guard lock(m_mutex);
      if (m_connection) ::shutdown(m_connection, SHUT_RDWR);
    }
    if (m_thread.joinable()) m_thread.join();
    m_listener.Close();
  }

  static std::string UniqueName() {
    static std::atomic<int> counter{0};
    return "VexaTestPipe." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  }

  const std::string& Name() const { return m_name; }
  bool IsListening() const { return m_listener.IsOpen(); }
  void SetReply(Reply reply) { m_reply = reply; }
  // Each reply waits this long first.
  void SetReplyDelay(std::chrono::milliseconds delay) { m_delayMs = static_cast<int>(delay.count()); }
  int Accepts() const { return m_accepts; }
  // Off: passed pages are not read (a benchmark times only the plug-in).
  void SetReadPages(bool read) { m_readPages = read; }
  // After this many requests in all, the connection is dropped unanswered
  // and the server stops listening (a daemon that dies in the middle of a
  // job); 0 never.
  void SetDropAfter(size_t requests) { m_dropAfter = requests; }

  std::vector<Received> Messages() {
    std::lock_guard lock(m_mutex);
    return m_received;
  }
  std::vector<uint32_t> Codes() {
    std::vector<uint32_t> codes;
    for (const Received& r : Messages()) codes.push_back(r.request.header.code);
    return codes;
  }
  // Waits until n connections have ended.
  bool WaitForEnded(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_ended >= n; });
  }
  // Waits until n messages have arrived (the filter sends from another process).
  bool WaitFor(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_received.size() >= n; });
  }

 private:
  void Serve() {
    while (!m_stopping) {
      platform::UnixSocket connection = m_listener.Accept();
      if (!connection.IsOpen()) return;
      ++m_accepts;
      {
        std::lock_guard lock(m_mutex);
        m_connection = connection.Fd();
      }
      ServeConnection(connection);
      std::lock_guard lock(m_mutex);
      m_connection = -1;
      ++m_ended;
      m_changed.notify_all();
    }
  }

  void ServeConnection(platform::UnixSocket& connection) {
    for (;;) {
      CPacketReader reader(pipe_protocol::kMaxMessageBody);
      if (pipe_protocol::ReadMessage(connection, reader, 0).status != CPacketReader::kPacket) return;
      const auto arrived = std::chrono::steady_clock::now();
      const CDataBuffer packet = reader.TakePacket();
      const std::vector<uint8_t> raw(packet.GetData(), packet.GetData() + packet.GetLength());
      const CPacketHeader header = GetPacketHeader(packet);
      Received r;
      r.at = arrived;
      r.raw = raw;
      if (!pipe_protocol::ParseRequest(raw.data(), raw.size(), r.request)) return;
      const platform::PassedDescriptors passed = connection.TakePassed();
      r.descriptors = passed.descriptors.size();
      if (header.code == pipe_protocol::kEndPage && r.descriptors == 1) {
        uint64_t size = 0;
        std::string why;
        const int fd = passed.descriptors[0].Get();
        r.sealed = platform::CheckSealedFile(fd, pipe_protocol::kMaxPageFileBytes, size, why);
        r.pageSize = size;
        static const uint8_t kEnd[8] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        uint8_t tail[8] = {};
        r.pngEnds = size >= 8 && platform::ReadAt(fd, tail, 8, size - 8) == 8 && std::memcmp(tail, kEnd, 8) == 0;
        if (r.sealed && m_readPages) {
          r.pageFile.resize(size);
          if (platform::ReadAt(fd, r.pageFile.data(), size, 0) != static_cast<long>(size)) r.pageFile.clear();
        }
      }
      bool drop = false;
      {
        std::lock_guard lock(m_mutex);
        m_received.push_back(r);
        drop = m_dropAfter != 0 && m_received.size() >= m_dropAfter;
      }
      m_changed.notify_all();
      if (drop) {
        m_stopping = true;
        m_listener.Shutdown();
        return;
      }
      const Reply mode = m_reply;
      if (mode == Reply::kNone) return;
      if (mode == Reply::kSilent) continue;
      uint32_t code = pipe_protocol::kAccepted;
      if (mode == Reply::kRefuseStartDoc && header.code == pipe_protocol::kStartDoc) code = pipe_protocol::kRefused;
      if (mode == Reply::kRefuseEndPage && header.code == pipe_protocol::kEndPage) code = pipe_protocol::kRefused;
      const auto reply = pipe_protocol::BuildReply(mode == Reply::kWrongId ? header.id + 1 : header.id, code);
      std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs.load()));
      if (!connection.WriteAll(reply.data(), reply.size())) return;
    }
  }

  std::string m_name;
  platform::UnixSocket m_listener;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_accepts{0};
  std::atomic<bool> m_readPages{true};
  std::atomic<size_t> m_dropAfter{0};
  std::atomic<int> m_delayMs{0};
  std::atomic<Reply> m_reply{Reply::kNormal};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_connection = -1;
  int m_ended = 0;
  std::vector<Received> m_received;
};
