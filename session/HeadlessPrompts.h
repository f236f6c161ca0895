#pragma once
// CHeadlessPrompts: the session's prompts when nobody sits at a window. A
// job's login takes the saved account (or nobody logs in), a refused login
// is not tried again, questions take their default answer, notices go to
// standard error and, where an administrator must act, to the system log.
// Job outcomes are logged by the job flow itself, once; they are not
// repeated here.
//
//   CHeadlessPrompts prompts(savedLogin, stderr);
//   CVexaSession session(options, prompts);
//
// Thread safety: any thread; the stream is written one line at a time.
#include <cstdio>
#include <mutex>
#include <optional>

#include "session/SessionPrompts.h"

class CHeadlessPrompts final : public ISessionPrompts {
 public:
  // savedLogin: nullopt when no password is saved. out: where notices go
  // (null: nowhere).
  CHeadlessPrompts(std::optional<CLoginRequest> savedLogin, std::FILE* out);

  std::optional<CLoginRequest> AskLogin(const std::string&) override { return m_savedLogin; }
  void Tell(const SessionNotice& notice) override;
  bool Ask(const SessionNotice& question, bool defaultAnswer) override;
  void Progress(const std::string& document, int percent) override;

  // The line a notice stands for.
  static std::string Describe(const SessionNotice& notice);

 private:
  void Write(const std::string& line);

  const std::optional<CLoginRequest> m_savedLogin;
  std::FILE* m_out;
  std::mutex m_lock;
};
