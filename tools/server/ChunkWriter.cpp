/*
 * Queues chunks for a second thread that writes them to the file in order. One mutex guards the
 * queue and its byte count; one condition variable wakes both sides. Finish lets the queue drain,
 * then joins and closes.
 */
#include "tools/server/ChunkWriter.h"

CChunkWriter::~CChunkWriter() { Finish(); }

bool CChunkWriter::Open(const std::filesystem::path& path) {
  m_file.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!m_file.is_open()) return false;
  m_thread = std::thread([this] { Run(); });
  return true;
}

void CChunkWriter::Write(const CDataBuffer& packet, uint32_t offset, uint32_t length) {
  std::unique_lock<std::mutex> guard(m_lock);
  // Tested before the chunk is added, so one larger than the limit still gets in.
  m_changed.wait(guard, [&] { return m_queued < kMaxQueued; });
  m_queue.push_back(Chunk{packet, offset, length});
  m_queued += length;
  m_changed.notify_all();
}

bool CChunkWriter::Finish() {
  if (!m_thread.joinable()) return !m_failed && m_file.is_open();
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_finishing = true;
    m_changed.notify_all();
  }
  m_thread.join();
  // Closing flushes the stream, which can fail after every write succeeded.
  m_file.close();
  return !m_failed && !m_file.fail();
}

void CChunkWriter::Run() {
  std::unique_lock<std::mutex> guard(m_lock);
  for (;;) {
    m_changed.wait(guard, [&] { return !m_queue.empty() || m_finishing; });
    if (m_queue.empty()) return;
    Chunk chunk = std::move(m_queue.front());
    m_queue.pop_front();
    guard.unlock();
    m_file.write(reinterpret_cast<const char*>(chunk.packet.GetData() + chunk.offset), chunk.length);
    const bool failed = !m_file;
    guard.lock();
    m_failed = m_failed || failed;
    // Lowered after a failed write too, or Write could wait forever.
    m_queued -= chunk.length;
    m_changed.notify_all();
  }
}
