#pragma once
// Starting a program with the administrator's rights: the stand-in for the
// shell's elevated "run as" is pkexec, which asks the user through the
// desktop's authentication agent and then replaces itself with the program.
//
//   auto started = platform::StartElevated("/tmp/x/AB12CD.run", PumpMessages,
//                                          [folder] { RemoveFolder(folder); });
//   if (started == platform::ElevatedStart::kStarted) ...
//
// The elevating program is /usr/bin/pkexec unless the environment names
// another one in VEXA_ELEVATOR (an absolute path; tests point it at a
// stand-in that runs its argument or refuses). It is called with the
// program's path as its only argument and our environment; descriptors
// other than 0, 1 and 2 are not passed on.
//
// Started: the elevator has replaced itself with the program (it no longer
// runs under the elevator's name), or it ended with a status other than
// pkexec's own refusals. Refused: it ended with 126 (the user declined) or
// 127 (not authorised, no agent). Failed: it could not be run, or was killed
// before the program started.
//
// The call blocks until one of these is known (the user may take their
// time to answer), running idle() between its 20 ms polls. done() runs
// exactly once, after the elevator or the program has ended: before the
// call returns, or on a thread of its own when the program is still running.
#include <functional>
#include <string>

namespace platform {

enum class ElevatedStart { kStarted, kRefused, kFailed };

// The elevating program's path: $VEXA_ELEVATOR when absolute, else pkexec.
std::string ElevatorPath();

ElevatedStart StartElevated(const std::string& program, const std::function<void()>& idle,
                            std::function<void()> done);

}  // namespace platform
