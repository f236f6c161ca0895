/*
 * Hands the bytes after a packet's header to the binary reader as its body.
 */
#include "serialization/IstreamOnPacket.h"

CIstreamOnPacket::CIstreamOnPacket(const CDataBuffer& packet) : m_packet(&packet) {
  const uint32_t length = m_packet->GetLength();
  // Tested first because the unsigned subtraction would wrap for a shorter packet.
  if (length >= kPacketBodyOffset)
    SetBody(m_packet->GetData() + kPacketBodyOffset, length - kPacketBodyOffset);
  else
    SetBody(m_packet->GetData(), 0);
}
