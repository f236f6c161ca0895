#pragma once
// The wire format between the driver plug-in and the daemon, in one place for
// both sides: the pipe's name, the five request kinds with their fixed body
// layouts, the 260-unit text field, the 220-byte DEVMODE block and the
// reply. Every message is a packet of the one builder (serialization/Packet.h):
// a CPacketHeader followed by its body. Each request kind's layout is one
// table row, which both the builder and the parser read.
//
//   CDataBuffer request = pipe_protocol::BuildRequest(pipe_protocol::kStartDoc, id, u"Report", 7, devmode);
//   pipe_protocol::Request parsed;
//   if (pipe_protocol::ParseRequest(request.GetData(), request.GetLength(), parsed)) ...
//
// Pure functions of their arguments; any thread.
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "intake/EndDocAnswer.h"
#include "platform/DataBuffer.h"
#include "platform/UnixSocket.h"
#include "serialization/Packet.h"
#include "serialization/Strings.h"  // paths: UTF-8 on the file system, UTF-16 on the wire

namespace pipe_protocol {

// The pipe \\.\pipe\VexaPrintDaemon, as an abstract socket name.
inline constexpr char kPipeName[] = "VexaPrintDaemon";
// How long a client waits for a free server before a request is given up.
inline constexpr uint32_t kOpenTimeoutMs = 1000;
// How long a client waits for the reply to any request but EndDoc: the
// daemon answers those at once, so a silent listener must not hang the
// spooler's job.
inline constexpr uint32_t kReplyTimeoutMs = 5000;
// How long a client waits for EndDoc's reply. The daemon decides the job's
// fate first (an upload is answered as kept after at most 60 s), so a
// longer silence is a daemon that hangs: the spooler's job fails instead
// of holding the queue for ever.
inline constexpr uint32_t kEndDocReplyTimeoutMs = 90 * 1000;
// Tests shorten that wait with this variable (milliseconds, 1 up to the
// constant; anything else leaves the constant).
inline constexpr char kEndDocTimeoutVariable[] = "VEXA_ENDDOC_TIMEOUT_MS";
// The wait for EndDoc's reply that such a value (null: unset) asks for.
uint32_t EndDocTimeoutFrom(const char* value);

// Every user's daemon has a pipe of its own, so that one account's pages
// never reach another's daemon: the name followed by "." and the uid of the
// daemon that listens on it.
std::string PipeAddress(const std::string& name, uid_t daemonUid);
// How the filter host tells the plug-in whose daemon to talk to: the uid of
// the CUPS job's owner, in decimal. Unset: the plug-in's own user.
inline constexpr char kDaemonUidVariable[] = "VEXA_DAEMON_UID";

// The largest page image the plug-in makes (raw pixels), and the largest
// page file the daemon reads: the PNG of such an image with its worst-case
// framing (stored deflate blocks, a filter byte per row, chunk headers)
// stays within 1/256 more.
inline constexpr uint64_t kMaxImageBytes = uint64_t{1} << 30;
inline constexpr uint64_t kMaxPageFileBytes = kMaxImageBytes + kMaxImageBytes / 256;

enum Code : uint32_t {
  kStartDoc = 0,
  kStartPage = 1,
  kEndPage = 2,
  kEndDoc = 3,
  kResetDevMode = 4,
};
// Reply codes. 256 and 257 answer every kind; EndDoc's reply says what
// became of the job: 256 uploaded (the bytes of earlier releases), 257
// refused, 258 kept in the daemon's outbox, 259 discarded. Only EndDoc's
// 257, 258 and 259 may carry a body: the reason, UTF-16LE without a
// terminator, at most kMaxReasonUnits units.
inline constexpr uint32_t kAccepted = 256;
inline constexpr uint32_t kRefused = 257;
inline constexpr uint32_t kKept = 258;
inline constexpr uint32_t kDiscarded = 259;

inline constexpr size_t kDevmodeSize = 220;
inline constexpr size_t kTextUnits = 260;
inline constexpr size_t kTextSize = kTextUnits * 2;
using Devmode = std::array<uint8_t, kDevmodeSize>;

// Offsets from the start of the message, header included.
inline constexpr size_t kStartDocNameOffset = 16;
inline constexpr size_t kStartDocJobIdOffset = 536;
inline constexpr size_t kStartDocDevmodeOffset = 540;
inline constexpr size_t kEndPageNameOffset = 16;
inline constexpr size_t kEndPageDevmodeOffset = 536;
inline constexpr size_t kDevmodeOnlyOffset = 16;

// Body bytes a request of this code carries; 0 for an unknown code.
size_t BodySize(uint32_t code);
// One of the five request kinds.
inline bool IsKnownCode(uint32_t code) { return code <= kResetDevMode; }
// The largest request body (StartDoc's).
inline constexpr uint32_t kMaxRequestBody = kTextSize + 4 + kDevmodeSize;
// The longest request body the daemon reads: requests are at most
// kMaxRequestBody, so a longer one is a stream we do not speak.
inline constexpr uint32_t kMaxMessageBody = 64 * 1024;
// The longest reason in a reply, and so the longest reply body.
inline constexpr size_t kMaxReasonUnits = kTextUnits;
inline constexpr uint32_t kMaxReplyBody = kMaxReasonUnits * 2;

// A NUL-terminated string of at most 259 units, zero-padded to 260; reading
// stops at the terminator or after 259 units.
void StoreText(const std::u16string& text, uint8_t* out);
std::u16string LoadText(const uint8_t* in);

// A sealed request of a known code: text and jobId go where the code's
// layout has them (StartDoc: both; EndPage: text) and are ignored
// otherwise. An empty buffer for an unknown code or when memory ran out.
CDataBuffer BuildRequest(uint32_t code, uint32_t id, const std::u16string& text, uint32_t jobId,
                         const Devmode& devmode);
// A sealed reply of that code: a bare header, or with the reason as its
// body, cut to kMaxReasonUnits units (never inside a surrogate pair).
CDataBuffer BuildReplyPacket(uint32_t id, uint32_t code, const std::u16string& reason = {});

// The same messages as plain bytes, for raw peers and byte comparisons.
std::vector<uint8_t> BuildStartDoc(uint32_t id, const std::u16string& documentName, uint32_t jobId,
                                   const Devmode& devmode);
std::vector<uint8_t> BuildEndPage(uint32_t id, const std::u16string& name, const Devmode& devmode);
// StartPage, EndDoc and ResetDevMode carry only the DEVMODE block.
std::vector<uint8_t> BuildDevmodeRequest(uint32_t code, uint32_t id, const Devmode& devmode);
std::vector<uint8_t> BuildReply(uint32_t id, uint32_t code, const std::u16string& reason = {});

// One request taken apart. text is the document name or the page's name
// (the page itself travels as a descriptor beside EndPage).
struct Request {
  CPacketHeader header;
  std::u16string text;
  uint32_t jobId = 0;
  Devmode devmode{};
};
// False for a damaged header, an unknown code, or a body shorter than the
// code needs or not matching the length field.
bool ParseRequest(const uint8_t* message, size_t size, Request& out);

// The reply code that carries an end handler's answer (its reason goes
// into the body).
uint32_t EndDocReplyCode(const EndDocAnswer& answer);

// A reply taken apart.
struct Reply {
  uint32_t code = 0;
  std::u16string reason;
};
// Whether message (size bytes) is a well-formed reply to a request of
// requestCode: sealed, its length the bytes that follow, a code that kind
// may get, a body only on EndDoc's 257, 258 or 259, of even length and at
// most kMaxReplyBody bytes. The id is the caller's to check.
bool ParseReply(uint32_t requestCode, const uint8_t* message, size_t size, Reply& out);

// Reads one message from a blocking socket through reader, each read
// waiting at most timeoutMs (0: no limit). kPacket: reader.TakePacket()
// holds it. kBroken: a damaged or oversized header, or the stream ended,
// failed or fell silent first; why says which. In the latter case *ended
// (if given) is set and errno is ETIMEDOUT exactly when it fell silent.
CPacketReader::Result ReadMessage(platform::UnixSocket& socket, CPacketReader& reader, uint32_t timeoutMs,
                                  bool* ended = nullptr);

}  // namespace pipe_protocol
