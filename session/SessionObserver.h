#pragma once
// ISessionObserver: the state changes of the session core that a window
// (or the headless daemon) follows. Every method is called on one of the
// session's threads (the session worker, the client's receive thread, the
// pipe server's worker); an observer with a thread of its own carries the
// change there and returns at once.
#include <string>

#include "protocol/CommandResult.h"
#include "session/JobOutcome.h"

class ISessionObserver {
 public:
  virtual ~ISessionObserver() = default;
  // The automatic login after a (re)connection succeeded.
  virtual void OnLoggedIn() {}
  // The link to the server ended without the session ending it.
  virtual void OnConnectionLost() {}
  // The session logged out on a request that did not come from the observer.
  virtual void OnLoggedOut() {}
  // The automatic login after a (re)connection was refused by the server
  // (result: its answer); the session does not try again by itself.
  virtual void OnLoginRefused(const CommandResult& result) { (void)result; }
  // A job reached the server: document lists on screen are out of date.
  virtual void OnListsChanged() {}
  virtual void OnJobOutcome(const JobOutcome& outcome) { (void)outcome; }
  // The update check started a newer client: the program is to end.
  virtual void OnUpdateStarted() {}
  // Jobs were kept in, sent from or removed from the outbox, or one's
  // state changed: an outbox list on screen is out of date.
  virtual void OnOutboxChanged() {}
  // The pipe server cannot take jobs (text: what is wrong).
  virtual void OnPipeProblem(const std::string& problem) { (void)problem; }
};
