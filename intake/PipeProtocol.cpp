/*
 * Turns print requests and replies into sealed packets and back, for both ends of the pipe.
 * Building and parsing requests share one table of offsets, LayoutOf, so a field moved there moves
 * on both sides. The parsers check seal, code and length before they load a field, and assign
 * their output once everything has passed. ReadMessage comes before them and collects one whole
 * message from a socket.
 */
#include "intake/PipeProtocol.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>

#include "serialization/Packet.h"

namespace pipe_protocol {

namespace {

// Where a request kind keeps its fields, from the start of the message; 0
// where it has none. The DEVMODE block always comes last.
struct Layout {
  // Offset 0 lies inside the packet header, so it is free to mean that the kind has no such field.
  size_t text;
  size_t jobId;
  size_t devmode;
};

// Unknown codes also land in the default case, so callers must test the code first, by IsKnownCode
// or by a BodySize of 0.
Layout LayoutOf(uint32_t code) {
  switch (code) {
    case kStartDoc: return {kStartDocNameOffset, kStartDocJobIdOffset, kStartDocDevmodeOffset};
    case kEndPage: return {kEndPageNameOffset, 0, kEndPageDevmodeOffset};
    default: return {0, 0, kDevmodeOnlyOffset};
  }
}

std::vector<uint8_t> Bytes(const CDataBuffer& packet) {
  return std::vector<uint8_t>(packet.GetData(), packet.GetData() + packet.GetLength());
}

}  // namespace

std::string PipeAddress(const std::string& name, uid_t daemonUid) { return name + "." + std::to_string(daemonUid); }

// The first character must be a digit because strtoull would accept leading blanks and signs,
// turning "-1" into a huge value. "0", "5s" and a number above the default all give the default.
uint32_t EndDocTimeoutFrom(const char* value) {
  // Only ever shortened: the bound is what keeps a hung daemon from
  // holding the queue.
  if (!value || *value < '0' || *value > '9') return kEndDocReplyTimeoutMs;
  char* end = nullptr;
  errno = 0;
  const unsigned long long ms = std::strtoull(value, &end, 10);
  if (errno != 0 || *end != '\0' || ms < 1 || ms > kEndDocReplyTimeoutMs) return kEndDocReplyTimeoutMs;
  return static_cast<uint32_t>(ms);
}

size_t BodySize(uint32_t code) {
  // Offsets count from the start of the message, so the header is taken off again. The DEVMODE
  // block comes last, so its end is the end of the body.
  return IsKnownCode(code) ? LayoutOf(code).devmode + kDevmodeSize - CPacketHeader::kSize : 0;
}

// A text of 300 units is cut to its first 259. Clearing the whole field first supplies the
// terminator and leaves no stale bytes behind a short text.
void StoreText(const std::u16string& text, uint8_t* out) {
  std::memset(out, 0, kTextSize);
  const size_t n = text.size() < kTextUnits - 1 ? text.size() : kTextUnits - 1;
  for (size_t i = 0; i < n; ++i) CPacketHeader::StoreLe16(out + 2 * i, text[i]);
}

std::u16string LoadText(const uint8_t* in) {
  std::u16string text;
  // The last unit is the terminator's place: a field without one still
  // yields at most 259 units, as a well-formed one does.
  for (size_t i = 0; i < kTextUnits - 1; ++i) {
    const char16_t unit = CPacketHeader::LoadLe16(in + 2 * i);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

CDataBuffer BuildRequest(uint32_t code, uint32_t id, const std::u16string& text, uint32_t jobId,
                         const Devmode& devmode) {
  if (!IsKnownCode(code)) return CDataBuffer();
  const Layout at = LayoutOf(code);
  // The layout's offsets count the header; the builder writes the header.
  uint8_t message[CPacketHeader::kSize + kMaxRequestBody] = {};
  if (at.text) StoreText(text, message + at.text);
  if (at.jobId) CPacketHeader::StoreLe32(message + at.jobId, jobId);
  std::memcpy(message + at.devmode, devmode.data(), kDevmodeSize);
  return BuildPacket(code, id, message + CPacketHeader::kSize, static_cast<uint32_t>(BodySize(code)));
}

CDataBuffer BuildReplyPacket(uint32_t id, uint32_t code, const std::u16string& reason) {
  size_t units = reason.size() < kMaxReasonUnits ? reason.size() : kMaxReasonUnits;
  // A pair cut in half would reach the spooler's log as a broken character.
  if (units < reason.size() && units > 0 && reason[units - 1] >= 0xD800 && reason[units - 1] <= 0xDBFF) --units;
  uint8_t body[kMaxReplyBody];
  for (size_t i = 0; i < units; ++i) CPacketHeader::StoreLe16(body + 2 * i, reason[i]);
  return BuildPacket(code, id, units ? body : nullptr, static_cast<uint32_t>(units * 2));
}

std::vector<uint8_t> BuildStartDoc(uint32_t id, const std::u16string& documentName, uint32_t jobId,
                                   const Devmode& devmode) {
  return Bytes(BuildRequest(kStartDoc, id, documentName, jobId, devmode));
}

std::vector<uint8_t> BuildEndPage(uint32_t id, const std::u16string& name, const Devmode& devmode) {
  return Bytes(BuildRequest(kEndPage, id, name, 0, devmode));
}

std::vector<uint8_t> BuildDevmodeRequest(uint32_t code, uint32_t id, const Devmode& devmode) {
  return Bytes(BuildRequest(code, id, std::u16string(), 0, devmode));
}

std::vector<uint8_t> BuildReply(uint32_t id, uint32_t code, const std::u16string& reason) {
  return Bytes(BuildReplyPacket(id, code, reason));
}

bool ParseRequest(const uint8_t* message, size_t size, Request& out) {
  if (size < CPacketHeader::kSize) return false;
  const CPacketHeader h = CPacketHeader::Load(message);
  const size_t need = BodySize(h.code);
  // An unknown code has a BodySize of 0 and is refused here. A body may be longer than its kind
  // needs, the extra bytes being ignored, but the message must end exactly where the header's
  // length says.
  if (!h.IsSealed() || need == 0 || h.length < need || size != CPacketHeader::kSize + h.length) return false;
  const Layout at = LayoutOf(h.code);
  Request r;
  r.header = h;
  if (at.text) r.text = LoadText(message + at.text);
  if (at.jobId) r.jobId = CPacketHeader::LoadLe32(message + at.jobId);
  std::memcpy(r.devmode.data(), message + at.devmode, kDevmodeSize);
  out = std::move(r);
  return true;
}

uint32_t EndDocReplyCode(const EndDocAnswer& answer) {
  switch (answer.kind) {
    case EndDocAnswer::Kind::kUploaded: return kAccepted;
    case EndDocAnswer::Kind::kKept: return kKept;
    case EndDocAnswer::Kind::kDiscarded: return kDiscarded;
    case EndDocAnswer::Kind::kRefused: break;
  }
  // Reached for kRefused and for a value outside the enum, so an unexpected kind is not reported
  // as success.
  return kRefused;
}

bool ParseReply(uint32_t requestCode, const uint8_t* message, size_t size, Reply& out) {
  if (size < CPacketHeader::kSize) return false;
  const CPacketHeader h = CPacketHeader::Load(message);
  if (!h.IsSealed() || size != CPacketHeader::kSize + h.length) return false;
  const bool endDoc = requestCode == kEndDoc;
  const bool known = h.code == kAccepted || h.code == kRefused || (endDoc && (h.code == kKept || h.code == kDiscarded));
  if (!known) return false;
  // A reason may come only with an EndDoc answer other than accepted, and in whole 16-bit units: 6
  // bytes make three units, 5 are refused.
  if (h.length != 0 && (!endDoc || h.code == kAccepted || h.length > kMaxReplyBody || h.length % 2 != 0)) return false;
  Reply r;
  r.code = h.code;
  for (uint32_t i = 0; i < h.length; i += 2)
    r.reason.push_back(static_cast<char16_t>(CPacketHeader::LoadLe16(message + CPacketHeader::kSize + i)));
  out = std::move(r);
  return true;
}

CPacketReader::Result ReadMessage(platform::UnixSocket& socket, CPacketReader& reader, uint32_t timeoutMs,
                                  bool* ended) {
  if (ended) *ended = false;
  CPacketReader::Result r = reader.Next();
  // Next tells how many bytes are missing, Space provides room for them and Commit counts them in,
  // until the reader has a packet or rejects the bytes.
  while (r.status == CPacketReader::kNeedMore) {
    uint8_t* room = reader.Space(r.need);
    if (!room) return {CPacketReader::kBroken, 0, "out of memory for the message", r.header};
    // Cleared so that an old ETIMEDOUT is not taken for this read's: CPipeClient::Exchange looks
    // at errno to tell a time-out from a lost connection.
    errno = 0;
    const bool read = timeoutMs ? socket.ReadExactWithin(room, r.need, timeoutMs) : socket.ReadExact(room, r.need);
    if (!read) {
      // Set for a failed read but left false for broken framing or lack of memory, so the caller
      // can tell a dead connection from bad bytes.
      if (ended) *ended = true;
      return {CPacketReader::kBroken, 0, "the connection ended, failed or timed out within a message", r.header};
    }
    r = reader.Commit(r.need);
  }
  return r;
}

}  // namespace pipe_protocol
