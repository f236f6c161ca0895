#pragma once
// UserModeOptions: how the per-user daemon is to run. A plain value.
namespace host {

struct UserModeOptions {
  int argc = 0;             // the program's arguments, for the interface
  char** argv = nullptr;
  bool headless = false;    // run the session without a window
};

}  // namespace host
