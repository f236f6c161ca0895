#include "session/JobOutcome.h"

std::string JobOutcome::LogLine() const {
  std::string line = "print job " + id + " '" + document + "': ";
  if (Uploaded()) return line + "uploaded as server job " + std::to_string(serverJobId);
  return line + "not uploaded: " + reason;
}
