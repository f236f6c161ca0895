#pragma once
// CChunkWriter: stores an upload's chunks on a thread of its own, so that
// the connection thread answers the next chunk while the disk works. At
// most kMaxQueued bytes wait; a faster client then waits for the disk.
//
//   CChunkWriter w;
//   if (!w.Open(path)) ...
//   w.Write(packet, offset, n);   // the packet is shared, not copied
//   bool ok = w.Finish();         // everything on disk, file closed
//
// Thread safety: Open, Write and Finish are called by one thread (the
// connection's); the writer thread only drains the queue.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/DataBuffer.h"

class CChunkWriter final {
 public:
  static constexpr uint64_t kMaxQueued = 8u << 20;

  CChunkWriter() = default;
  ~CChunkWriter();
  CChunkWriter(const CChunkWriter&) = delete;
  CChunkWriter& operator=(const CChunkWriter&) = delete;

  bool Open(const std::filesystem::path& path);
  void Write(const CDataBuffer& packet, uint32_t offset, uint32_t length);
  // True when every chunk reached the file.
  bool Finish();

 private:
  struct Chunk {
    CDataBuffer packet;
    uint32_t offset;
    uint32_t length;
  };
  void Run();

  std::ofstream m_file;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<Chunk> m_queue;
  uint64_t m_queued = 0;
  bool m_finishing = false;
  bool m_failed = false;
  std::thread m_thread;
};
