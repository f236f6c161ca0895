/*
 * Turns a session notice into one English line, writes it to the given stream and, for three
 * kinds, to the system log as a warning. Tell drives this through Describe and Write. Ask goes the
 * same way and then hands back the caller's default, so nothing waits for a person.
 */
#include "session/HeadlessPrompts.h"

#include "platform/SystemLog.h"

// The stream is borrowed: nothing here closes it, so it must outlive this object.
CHeadlessPrompts::CHeadlessPrompts(std::optional<CLoginRequest> savedLogin, std::FILE* out)
    : m_savedLogin(std::move(savedLogin)), m_out(out) {}

std::string CHeadlessPrompts::Describe(const SessionNotice& notice) {
  const std::string document = "'" + notice.document + "'";
  switch (notice.kind) {
    case SessionNotice::Kind::kDocumentStarted: return "printing document " + document;
    case SessionNotice::Kind::kPrintingPage: return "printing page " + std::to_string(notice.number);
    case SessionNotice::Kind::kJobUploaded: return "document " + document + " uploaded";
    case SessionNotice::Kind::kJobNotUploaded:
      return "document " + document + " not uploaded: " + notice.result.Describe();
    case SessionNotice::Kind::kJobFailed: return "document " + document + " not uploaded: " + notice.reason;
    case SessionNotice::Kind::kUnreachable: return "the print management server cannot be reached";
    case SessionNotice::Kind::kLoginRefused:
      return "the saved account's login was refused: " + notice.result.Describe();
    case SessionNotice::Kind::kJobKept: return "document " + document + " kept in the outbox: " + notice.reason;
    case SessionNotice::Kind::kJobRefusedByServer: return "document " + document + " refused by the server: " + notice.reason;
    case SessionNotice::Kind::kOutboxFull: return "document " + document + " refused: " + notice.reason;
  }
  // Reached by a kind without a case above; Tell then writes an empty line.
  return {};
}

void CHeadlessPrompts::Write(const std::string& line) {
  if (!m_out) return;
  std::lock_guard<std::mutex> hold(m_lock);
  // A lost diagnostic line has nowhere else to be reported.
  if (std::fprintf(m_out, "%s\n", line.c_str()) < 0) return;
  // Flushed under the lock, so a line has left the buffer before the next one begins.
  std::fflush(m_out);
}

void CHeadlessPrompts::Tell(const SessionNotice& notice) {
  const std::string line = Describe(notice);
  Write(line);
  // This does not depend on m_out: with a null stream Write returns at once and the warning is
  // still logged.
  if (notice.kind == SessionNotice::Kind::kUnreachable || notice.kind == SessionNotice::Kind::kLoginRefused ||
      notice.kind == SessionNotice::Kind::kOutboxFull) {
    platform::WriteSystemLog(platform::LogLevel::kWarning, line);
  }
}

bool CHeadlessPrompts::Ask(const SessionNotice& question, bool defaultAnswer) {
  Tell(question);
  return defaultAnswer;
}

void CHeadlessPrompts::Progress(const std::string&, int) {}
