/*
 * Keeps one process-wide copy of the limits behind a mutex; readers get their own copy, so a later
 * Set leaves fetched limits unchanged.
 */
#include "protocol/ClientLimits.h"

#include <mutex>

namespace {

struct CHeldLimits {
  std::mutex lock;
  CClientLimits limits;
};

CHeldLimits& Held() {
  static CHeldLimits held;
  return held;
}

}  // namespace

void SetClientLimits(const CClientLimits& limits) {
  CHeldLimits& held = Held();
  std::lock_guard<std::mutex> hold(held.lock);
  held.limits = limits;
}

CClientLimits GetClientLimits() {
  CHeldLimits& held = Held();
  std::lock_guard<std::mutex> hold(held.lock);
  return held.limits;
}
