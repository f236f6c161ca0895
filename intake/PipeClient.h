#pragma once
// CPipeClient: the plug-in's end of the daemon's pipe. Each Send call is one
// blocking exchange: the request goes out whole, the 16-byte reply is read
// and checked (crc, id), and the call returns true exactly when the daemon
// answered 256. There is no time-out on the reply: EndDoc waits for the
// whole upload of the job.
//
//   CPipeClient client(pipe_protocol::kPipeName);
//   if (!client.SendStartDoc(u"Report", 42, devmode)) fail the job
//
// The connection is opened by the first exchange (waiting up to 1000 ms for
// a server) and kept for later ones. A broken connection (write or read
// failed, reply not matching) is closed, so the next exchange opens afresh
// instead of failing on a dead stream forever.
//
// Thread safety: one exchange at a time; the object belongs to one thread
// at a time. Nothing throws.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "intake/PipeProtocol.h"
#include "platform/UnixSocket.h"

class CPipeClient final {
 public:
  explicit CPipeClient(std::string pipeName = pipe_protocol::kPipeName);
  CPipeClient(const CPipeClient&) = delete;
  CPipeClient& operator=(const CPipeClient&) = delete;

  bool SendStartDoc(const std::u16string& documentName, uint32_t jobId, const pipe_protocol::Devmode& devmode);
  bool SendStartPage(const pipe_protocol::Devmode& devmode);
  bool SendEndPage(const std::u16string& path, const pipe_protocol::Devmode& devmode);
  bool SendEndDoc(const pipe_protocol::Devmode& devmode);
  bool SendResetDevMode(const pipe_protocol::Devmode& devmode);

  // Opens the connection unless it is open; false when no server answered.
  bool Open();
  bool IsOpen() const { return m_pipe.IsOpen(); }
  void Close();
  // The user id of the daemon at the other end, or -1 when not connected.
  long ServerUid() const { return m_pipe.PeerUid(); }

  void SetPipeName(std::string name) { m_name = std::move(name); }

  // One exchange of a built request: the reply's code, or nothing when the
  // connection could not be opened or the exchange failed.
  std::optional<uint32_t> Exchange(std::vector<uint8_t> request);

 private:
  std::string m_name;
  platform::UnixSocket m_pipe;
};
