/*
 * Puts a response body that failed to decode into the system log as one warning line.
 */
#include "protocol/ResponseOutput.h"

#include <string>

#include "platform/SystemLog.h"
#include "serialization/PacketHeader.h"

void LogRefusedResponse(const CDataBuffer& packet, const CIstreamBase& in) {
  const char* why = in.GetFailure() ? in.GetFailure() : "unknown";
  // A packet shorter than the header has no code to load and is logged as code 0.
  std::string line = "response " + std::to_string(packet.GetLength() >= CPacketHeader::kSize ? CPacketHeader::Load(packet.GetData()).code : 0) + " refused: " + why;
  if (in.IsOverMemoryLimit()) line += " (its rows would take more than " + std::to_string(kMaxResponseElementMemory >> 20) + " MiB)";
  platform::WriteSystemLog(platform::LogLevel::kWarning, line);
}
