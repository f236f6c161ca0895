#include "protocol/ProgressBase.h"

#include "protocol/MessagePump.h"

bool CProgressBase::SetText(const std::u16string& text) {
  m_text = text;
  PumpMessages();
  return true;
}

namespace {

class CNullProgress final : public CProgressBase {
 public:
  bool SetText(const std::u16string&) override { return true; }
  // Shared by every thread: nothing a request does may cancel another's.
  int SetCancelled(int) override { return 0; }
  int SetPos(int) override { return 0; }
  void Step() override {}
  void SetRange(int, int) override {}
  bool SetMarquee(bool, int) override { return true; }
};

}  // namespace

IProgressBase& GetNullProgress() {
  static CNullProgress instance;
  return instance;
}
