#include "intake/PipeProtocol.h"

#include <cstring>

namespace pipe_protocol {

namespace {

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

std::vector<uint8_t> Frame(uint32_t code, uint32_t id) {
  std::vector<uint8_t> message(CPacketHeader::kSize + BodySize(code), 0);
  CPacketHeader h;
  h.id = id;
  h.code = code;
  h.length = static_cast<uint32_t>(message.size() - CPacketHeader::kSize);
  h.Seal();
  h.Store(message.data());
  return message;
}

}  // namespace

std::string PipeAddress(const std::string& name, uid_t daemonUid) { return name + "." + std::to_string(daemonUid); }

size_t BodySize(uint32_t code) {
  switch (code) {
    case kStartDoc: return kTextSize + 4 + kDevmodeSize;
    case kEndPage: return kTextSize + kDevmodeSize;
    case kStartPage:
    case kEndDoc:
    case kResetDevMode: return kDevmodeSize;
    default: return 0;
  }
}

void StoreText(const std::u16string& text, uint8_t* out) {
  std::memset(out, 0, kTextSize);
  const size_t n = text.size() < kTextUnits - 1 ? text.size() : kTextUnits - 1;
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = static_cast<uint8_t>(text[i]);
    out[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
}

std::u16string LoadText(const uint8_t* in) {
  std::u16string text;
  // The last unit is the terminator's place: a field without one still
  // yields at most 259 units, as a well-formed one does.
  for (size_t i = 0; i < kTextUnits - 1; ++i) {
    const char16_t unit = static_cast<char16_t>(in[2 * i] | in[2 * i + 1] << 8);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

std::vector<uint8_t> BuildStartDoc(uint32_t id, const std::u16string& documentName, uint32_t jobId,
                                   const Devmode& devmode) {
  std::vector<uint8_t> m = Frame(kStartDoc, id);
  StoreText(documentName, m.data() + kStartDocNameOffset);
  Put32(m.data() + kStartDocJobIdOffset, jobId);
  std::memcpy(m.data() + kStartDocDevmodeOffset, devmode.data(), kDevmodeSize);
  return m;
}

std::vector<uint8_t> BuildEndPage(uint32_t id, const std::u16string& path, const Devmode& devmode) {
  std::vector<uint8_t> m = Frame(kEndPage, id);
  StoreText(path, m.data() + kEndPagePathOffset);
  std::memcpy(m.data() + kEndPageDevmodeOffset, devmode.data(), kDevmodeSize);
  return m;
}

std::vector<uint8_t> BuildDevmodeRequest(uint32_t code, uint32_t id, const Devmode& devmode) {
  std::vector<uint8_t> m = Frame(code, id);
  std::memcpy(m.data() + kDevmodeOnlyOffset, devmode.data(), kDevmodeSize);
  return m;
}

std::array<uint8_t, CPacketHeader::kSize> BuildReply(uint32_t id, uint32_t code) {
  CPacketHeader h;
  h.id = id;
  h.code = code;
  h.length = 0;
  h.Seal();
  std::array<uint8_t, CPacketHeader::kSize> reply{};
  h.Store(reply.data());
  return reply;
}

bool ParseRequest(const uint8_t* message, size_t size, Request& out) {
  if (size < CPacketHeader::kSize) return false;
  const CPacketHeader h = CPacketHeader::Load(message);
  const size_t need = BodySize(h.code);
  if (!h.IsSealed() || need == 0 || h.length < need || size != CPacketHeader::kSize + h.length) return false;
  Request r;
  r.header = h;
  switch (h.code) {
    case kStartDoc:
      r.text = LoadText(message + kStartDocNameOffset);
      r.jobId = Get32(message + kStartDocJobIdOffset);
      std::memcpy(r.devmode.data(), message + kStartDocDevmodeOffset, kDevmodeSize);
      break;
    case kEndPage:
      r.text = LoadText(message + kEndPagePathOffset);
      std::memcpy(r.devmode.data(), message + kEndPageDevmodeOffset, kDevmodeSize);
      break;
    default:
      std::memcpy(r.devmode.data(), message + kDevmodeOnlyOffset, kDevmodeSize);
      break;
  }
  out = std::move(r);
  return true;
}

}  // namespace pipe_protocol
