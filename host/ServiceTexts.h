#pragma once
// Every text the service prints, in one place: the numbered strings of the
// resource table (service name, its description, the product title) and
// the fixed messages of the event log and of the installation, which have
// no number. The numbered ones move to the resource instance later; their
// ids stay.
#include <cstdint>

namespace host {

inline constexpr uint32_t kIdsServiceName = 18;
inline constexpr uint32_t kIdsServiceDescription = 19;
inline constexpr uint32_t kIdsProductTitle = 128;

// The text of a numbered string; "" for an id the service does not use.
const char* ServiceString(uint32_t id);

// Event-log texts.
inline constexpr char kLogStartedResumed[] = "Service started/resumed";
inline constexpr char kLogStarted[] = "Service started";
inline constexpr char kLogStopped[] = "Service stopped";
inline constexpr char kLogHandlerNotInstalled[] = "Handler not installed";
inline constexpr char kLogBadRequest[] = "Bad service request";
// Why system mode ends without running its launcher.
inline constexpr char kLogNotTheService[] =
    "not started by systemd as the registered service: the session launcher does not run";
inline constexpr char kLogStartedByLauncher[] =
    "started by a session launcher: a second launcher does not run";

// Installation messages.
inline constexpr char kMsgOpenManager[] = "Could not open Service Manager";
inline constexpr char kMsgStartService[] = "Could not start service";
inline constexpr char kMsgOpenService[] = "Could not open service";
inline constexpr char kMsgStopService[] = "Could not stop service";
inline constexpr char kMsgDeleteService[] = "Could not delete service";

}  // namespace host
