#pragma once
// The small sections of the configuration file: UI, LogView, PrintJobform,
// Account and Network. The parts of the interface and the server client
// read and change them in memory; the file is written once at exit.
//
// Account.Password is stored enciphered (RC4, Base64 in the file). The key
// is built into every copy of the program, so the file's own mode (0600)
// is what keeps it from other users.
// Thread safety: written on the interface thread; other threads read
// scalar members only.
#include <cstdint>

#include "records/CipherKeys.h"
#include "serialization/Serializable.h"
#include "records/ViewState.h"

// The cipher byte of the saved password: fixed, so that every file written
// by this system reads back.
inline constexpr uint8_t kAccountPasswordCipherByte = 0x5C;

class CUISettings : public Serializable<CUISettings> {
 public:
  // Non-zero: job progress and results also show as tray balloons.
  int32_t ShowTip = 1;
  // The interface language as a locale identifier (0x0804 Chinese (PRC));
  // 0 until the user chooses one: the user's locale decides at each start,
  // so a saved file does not pin the language of the first run.
  uint32_t LangID = 0;
  // The locale identifier of the user's locale (LC_ALL, LC_MESSAGES, LANG);
  // 0x0804 when it is unset or not one the table knows, the language the
  // built-in texts are in.
  static uint32_t DefaultLangID();
  // The language to show: the chosen one, or the user's locale's for 0.
  static uint32_t EffectiveLangID(uint32_t langId) { return langId != 0 ? langId : DefaultLangID(); }
  VEXA_DECLARE_MEMBERS();
};

class CLogViewSettings : public Serializable<CLogViewSettings> {
 public:
  // The log view keeps at most this many entries, dropping the oldest.
  int32_t MaxLogHistory = 500;
  VEXA_DECLARE_MEMBERS();
};

class CPrintJobformSettings : public Serializable<CPrintJobformSettings> {
 public:
  CViewState Viewstate;
  int32_t SplitterPos = 0;
  VEXA_DECLARE_MEMBERS();
};

class CAccountSettings : public Serializable<CAccountSettings> {
 public:
  // The identifier last typed at login.
  CString ID;
  // The saved password; enciphered in the file, never in clear.
  CString Password;
  int32_t SavePassword = 1;
  // Non-zero: log in at start-up.
  int32_t AutoLogin = 0;
  // The identifier's kind: 0 user number, 1 account number, 2 card number,
  // 3 user code, 4 user name.
  int32_t AccType = 0;
  int32_t LockAccType = 0;
  VEXA_DECLARE_MEMBERS();
};

class CNetworkSettings : public Serializable<CNetworkSettings> {
 public:
  CString Ip;
  uint32_t Port = 10035;
  // Request time-out in milliseconds.
  int32_t Timeout = 5000;
  // The cipher byte of the login password sent to the server; a site whose
  // server uses another key sets it here. Applied before the first login.
  uint8_t PasswordCipher = kDefaultLoginPasswordCipherByte;
  // PEM file of the certificate that signs software updates; empty: the
  // system's trusted authorities decide.
  CString PublisherCert;
  // The longest one exchange with the server may take in all, in
  // milliseconds, however steadily its answer trickles in; 0: four times
  // Timeout.
  int32_t Deadline = 0;
  // The largest file the server may announce for a download: a software
  // update's installer, a job package. A larger one is refused before a
  // byte of it is written.
  uint64_t MaxUpdateBytes = uint64_t{256} << 20;
  uint64_t MaxJobPackageBytes = uint64_t{256} << 20;
  // A download, or a job kept in the outbox, that would leave less free
  // space than this on the file system it goes to is refused.
  uint64_t MinFreeDiskBytes = uint64_t{64} << 20;
  // Non-zero: a job that cannot be uploaded at once (nobody logged in, the
  // server unreachable, the link lost) is kept in the user's outbox and sent
  // later. 0: such a job fails in the spooler.
  int32_t Outbox = 1;
  // The outbox's bounds: a job past either is refused (the spooler's job
  // fails with the reason); nothing kept is ever dropped to make room.
  uint32_t OutboxMaxJobs = 200;
  uint64_t OutboxMaxBytes = uint64_t{2} << 30;
  // Jobs kept longer than this many days are shown as old (0: never); they
  // are deleted only by the user.
  uint32_t OutboxOldDays = 7;
  // How long the plug-in's end of a document waits for its upload before
  // the job is answered as kept and the upload goes on; at most 60 (the
  // plug-in itself gives up after 90).
  int32_t EndDocWaitSeconds = 30;
  VEXA_DECLARE_MEMBERS();
};
