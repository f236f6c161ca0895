#pragma once
// CJobOutbox: the per-user folder of print jobs that were taken whole but
// are not on the server yet. Each entry is the job's package, byte for byte
// what is uploaded later, and a small state record beside it. Every change
// is durable before it returns: the file is flushed, renamed into place and
// the folder flushed, so a job the plug-in was told is kept survives a
// crash or a power cut.
//
//   CJobOutbox outbox(platform::UserStateFolder() / "VexaPrint" / "outbox", limits);
//   outbox.Recover(why);                           // at start: lists what is there
//   OutboxKeep kept = outbox.Keep(packagePath, {document, pages, 0});
//   if (!kept) refuse(kept.why);                   // a bound, or the disk
//   for (const OutboxEntry& e : outbox.List()) ...  // arrival order
//   outbox.Update(e.id, [](OutboxRecord& r) { r.state = OutboxEntry::State::kSending; });
//   outbox.Remove(e.id);
//
// Outbox files are input like any other: a record is read with a bound on
// its size and fields, and a damaged one is reported and set aside (listed
// as damaged, never sent), without stopping the others.
//
// Thread safety: any thread; one lock guards the list and each change
// (file writes included, so a change is whole before the next begins).
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "session/OutboxEntry.h"

struct OutboxLimits {
  uint32_t maxJobs = 200;                         // jobs kept at once
  uint64_t maxBytes = uint64_t{2} << 30;          // their packages together
  uint64_t minFreeBytes = uint64_t{64} << 20;     // left free on the disk after a new one
  uint32_t oldAfterDays = 7;                      // older ones are shown as old; 0: never
};

// How the session uses the outbox, as the Network settings give it.
struct OutboxOptions {
  bool on = true;             // off: nothing is kept; a job not uploaded at once is refused
  std::string folder;         // empty: DefaultFolder()
  OutboxLimits limits;
  uint32_t endDocWaitMs = 30000;  // how long the plug-in's EndDoc waits for an upload (at most 60 s)
  uint32_t retryFirstMs = 5000;   // the pause after a failed attempt, doubled up to retryMaxMs
  uint32_t retryMaxMs = 300000;
  // Called at each durable step of keeping and sending a job, with its
  // name ("package placed", "record written", "upload begun", "uploading",
  // "uploaded", "removed"): where a test stops the process. Empty: nothing.
  std::function<void(const char* step)> checkpoint;
};

// What is known of a job when it is kept.
struct OutboxJobInfo {
  std::string document;  // UTF-8
  uint32_t pages = 0;
  int32_t spoolerJobId = 0;
};

// The state a record keeps beyond the entry the window sees: the times the
// uploads were begun, for finding a job the server already took.
struct OutboxRecord {
  OutboxEntry entry;
  bool uploadBegun = false;     // an upload request was sent and its end is not known
  int64_t firstBegunAt = 0;     // seconds since the epoch (UTC) of the first begun upload
  int64_t lastBegunAt = 0;      // ... of the last one
};

struct OutboxKeep {
  bool kept = false;
  bool bound = false;   // refused by one of the limits (why names it)
  std::string id;
  std::string why;      // English, for the log and the spooler
  explicit operator bool() const { return kept; }
};

class CJobOutbox final {
 public:
  // The longest state record read back; a longer one is damaged.
  static constexpr uint64_t kMaxRecordBytes = 16 * 1024;

  // The free bytes on the file system holding a path; nullopt: unknown.
  using FreeSpace = std::function<std::optional<uint64_t>(const std::string& path)>;

  // freeSpace: empty for the system's own count; checkpoint as in OutboxOptions.
  CJobOutbox(std::string folder, OutboxLimits limits, FreeSpace freeSpace = {},
             std::function<void(const char* step)> checkpoint = {});
  CJobOutbox(const CJobOutbox&) = delete;
  CJobOutbox& operator=(const CJobOutbox&) = delete;

  // $XDG_STATE_HOME/VexaPrint/outbox, else ~/.local/state/VexaPrint/outbox;
  // empty when neither is known.
  static std::string DefaultFolder();

  const std::string& Folder() const { return m_folder; }
  const OutboxLimits& Limits() const { return m_limits; }

  // Creates the folder (mode 0700, with its parents), removes what an
  // unfinished write left (temporary files, a package without its record),
  // and reads every record; damaged ones are listed as such. False (why)
  // when the folder cannot be made or read.
  bool Recover(std::string& why);

  // Moves (or, across file systems, copies) the package in and writes its
  // record, both durably. On refusal the package is left where it was.
  OutboxKeep Keep(const std::string& packagePath, const OutboxJobInfo& info);

  // Arrival order; now: the clock for the old flag (seconds since the epoch).
  std::vector<OutboxEntry> List(int64_t now) const;
  std::vector<OutboxEntry> List() const;
  std::optional<OutboxRecord> Find(const std::string& id) const;
  size_t Count() const;
  // Waiting or retrying ones, not damaged or refused.
  size_t CountToSend() const;

  // Changes a record durably; false (why) when there is no such job or the
  // record cannot be written (the change is then not made in memory either).
  bool Update(const std::string& id, const std::function<void(OutboxRecord&)>& change, std::string* why = nullptr);
  // Deletes the job's files; false (why) when there is none or they stay.
  bool Remove(const std::string& id, std::string* why = nullptr);

 private:
  struct Item {
    OutboxRecord record;
    std::string recordPath;
  };
  bool WriteRecord(const OutboxRecord& record, std::string& why) const;
  std::string PackagePath(const std::string& id) const;
  std::string RecordPath(const std::string& id) const;
  bool IsOld(const OutboxEntry& entry, int64_t now) const;

  const std::string m_folder;
  const OutboxLimits m_limits;
  const FreeSpace m_freeSpace;
  const std::function<void(const char*)> m_checkpoint;
  mutable std::mutex m_lock;
  std::vector<Item> m_items;  // arrival order
  uint64_t m_nextSequence = 1;
};
