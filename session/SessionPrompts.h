#pragma once
// ISessionPrompts: what the session core asks of whoever faces the user.
// The window implements it with its dialogs, balloons and event log; the
// headless implementation answers without a person (the saved account or
// nothing, the system log, the default answer).
//
//   CPrintJobFlow flow({client, prompts, ...});   // the flow asks and tells through prompts
//
// Thread safety: every method is called on the session's own threads (the
// pipe server's worker, the session worker) and blocks it until answered;
// an implementation carries the work to its own thread when it must.
#include <optional>
#include <string>

#include "records/Requests.h"
#include "session/SessionNotice.h"

class ISessionPrompts {
 public:
  virtual ~ISessionPrompts() = default;
  // The account for a job's login; nullopt when the user gave up (or
  // nobody can be asked). document: the waiting job's name (UTF-8).
  virtual std::optional<CLoginRequest> AskLogin(const std::string& document) = 0;
  // Something to let the user know; nothing to answer.
  virtual void Tell(const SessionNotice& notice) = 0;
  // A yes/no question about the notice; defaultAnswer is what to take
  // when nobody can answer.
  virtual bool Ask(const SessionNotice& question, bool defaultAnswer) = 0;
  // The upload of a job has reached percent.
  virtual void Progress(const std::string& document, int percent) = 0;
};
