/*
 * Passing an empty function to the setter turns pumping off for that thread.
 */
#include "protocol/MessagePump.h"

#include <utility>

namespace {
thread_local std::function<void()> t_pump;
}  // namespace

void SetThreadMessagePump(std::function<void()> pump) { t_pump = std::move(pump); }

void PumpMessages() {
  if (t_pump) t_pump();
}
