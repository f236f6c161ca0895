#include "protocol/ProgressBase.h"

#include "protocol/MessagePump.h"

bool CProgressBase::SetText(const std::u16string& text) {
  m_text = text;
  PumpMessages();
  return true;
}

namespace {

// Shared by every thread: it keeps the numbers it is told, drops texts
// (a string cannot be shared without a lock), and nothing a request does
// may cancel another's.
class CNullProgress final : public CProgressBase {
 public:
  bool SetText(const std::u16string&) override { return true; }
  int SetCancelled(int) override { return 0; }
};

}  // namespace

IProgressBase& GetNullProgress() {
  static CNullProgress instance;
  return instance;
}
