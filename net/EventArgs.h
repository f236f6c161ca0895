#pragma once
// The base of every event-argument record. A raiser with nothing to report
// passes an empty one.
#include "net/Delegate.h"

class CEventArgs {
 public:
  virtual ~CEventArgs() = default;
};

// Generic notifications: connection end, pipe server events.
using CEventHandler = Delegate<int(void* sender, CEventArgs* args)>;
