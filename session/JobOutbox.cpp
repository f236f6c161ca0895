/*
 * Keeps print jobs on disk as pairs of files, a package and a text record named after the same id,
 * with a list in memory that mirrors them. Recover has to run first: it makes the folder, clears
 * leftovers, builds the list and sets the next sequence number. Keep, Update and Remove change the
 * disk before the list, so a refused change leaves the list as it was. Serialize and Parse are the
 * two sides of the record format and must change together. WriteRecord takes no lock itself and
 * relies on its caller holding m_lock.
 */
#include "session/JobOutbox.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "platform/DurableFile.h"
#include "platform/FreeSpace.h"
#include "platform/ReplaceFile.h"
#include "platform/SystemLog.h"
#include "platform/UserPaths.h"

namespace fs = std::filesystem;

namespace {

// Recover cuts these suffixes off by their lengths, 4 and 6, so a new suffix needs new numbers
// there.
constexpr const char* kPackageSuffix = ".zip";
constexpr const char* kRecordSuffix = ".state";
// Escape at most doubles a text, so both fields take up to 2 * 4096 + 2 * 2048 = 12288 bytes,
// which leaves 4096 of the 16384 in kMaxRecordBytes for the rest.
constexpr size_t kMaxDocumentBytes = 4096;
constexpr size_t kMaxReasonBytes = 2048;

// Keeps a value on one line, because Parse splits the record at line feeds. The backslash itself
// is doubled so that Unescape can tell it from an escape.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// Reverses Escape and fails on a backslash at the end or before an unknown letter. The index skips
// the character after a backslash, so two backslashes and an n give one backslash and an n, not a
// line break.
bool Unescape(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    if (text[i] == '\\') out += '\\';
    else if (text[i] == 'n') out += '\n';
    else if (text[i] == 'r') out += '\r';
    else return false;
  }
  return true;
}

// The whole text must be the number: "12x", a leading space and a value too large for T all fail.
// On failure value may already hold the digits read so far, so callers must not use it.
template <class T>
bool ParseNumber(const std::string& text, T& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end;
}

// kDamaged is left out because Recover assigns it in memory; a record whose text says "damaged" is
// rejected as unknown.
bool ParseState(const std::string& text, OutboxEntry::State& state) {
  for (OutboxEntry::State s : {OutboxEntry::State::kWaiting, OutboxEntry::State::kSending,
                               OutboxEntry::State::kRetrying, OutboxEntry::State::kRefused}) {
    if (text == OutboxStateName(s)) return state = s, true;
  }
  return false;
}

// The id and the package path are not written, since Recover derives both from the record's file
// name. The old flag is left out too, as List works it out from the clock. If Parse comes to
// require another field, records written before that will read as damaged.
std::string Serialize(const OutboxRecord& r) {
  const OutboxEntry& e = r.entry;
  std::string text = "vexa-outbox 1\n";
  text += "document=" + Escape(e.document) + "\n";
  text += "pages=" + std::to_string(e.pages) + "\n";
  text += "spoolerJob=" + std::to_string(e.spoolerJobId) + "\n";
  text += "keptAt=" + std::to_string(e.keptAt) + "\n";
  text += "sequence=" + std::to_string(e.sequence) + "\n";
  text += "attempts=" + std::to_string(e.attempts) + "\n";
  text += std::string("state=") + OutboxStateName(e.state) + "\n";
  text += "reason=" + Escape(e.reason) + "\n";
  text += "bytes=" + std::to_string(e.bytes) + "\n";
  text += std::string("begun=") + (r.uploadBegun ? "1" : "0") + "\n";
  text += "firstBegunAt=" + std::to_string(r.firstBegunAt) + "\n";
  text += "lastBegunAt=" + std::to_string(r.lastBegunAt) + "\n";
  return text;
}

// Every field must be there once and well formed: a record that is not
// whole is no record.
bool Parse(const std::string& text, OutboxRecord& r, std::string& why) {
  // Fields may come in any order, and names that are not asked for below are ignored.
  std::map<std::string, std::string> fields;
  size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    // Serialize ends each line with a line feed, so a missing one shows that the record was cut
    // off.
    if (end == std::string::npos) return why = "its last line is unfinished", false;
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (first) {
      if (line != "vexa-outbox 1") return why = "it is not an outbox record of this version", false;
      first = false;
      continue;
    }
    // Splits at the first '=', so a document name may contain more of them without being escaped.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return why = "a line has no '='", false;
    if (!fields.emplace(line.substr(0, equals), line.substr(equals + 1)).second) {
      return why = "the field " + line.substr(0, equals) + " is given twice", false;
    }
  }
  if (first) return why = "it is empty", false;
  auto field = [&](const char* name, std::string& value) {
    auto it = fields.find(name);
    if (it == fields.end()) return why = std::string("the field ") + name + " is missing", false;
    value = it->second;
    return true;
  };
  std::string v;
  OutboxEntry& e = r.entry;
  auto number = [&](const char* name, auto& value) {
    if (!field(name, v)) return false;
    if (!ParseNumber(v, value)) return why = std::string("the field ") + name + " is no number", false;
    return true;
  };
  // The caller passes why empty. If it is still empty here, the field was present but its text was
  // malformed or too long; field() has already filled it in when the name is missing.
  if (!field("document", v) || !Unescape(v, e.document) || e.document.size() > kMaxDocumentBytes) {
    return why.empty() ? (why = "the document name is malformed or too long", false) : false;
  }
  if (!field("reason", v) || !Unescape(v, e.reason) || e.reason.size() > kMaxReasonBytes) {
    return why.empty() ? (why = "the reason is malformed or too long", false) : false;
  }
  uint32_t begun = 0;
  if (!number("pages", e.pages) || !number("spoolerJob", e.spoolerJobId) || !number("keptAt", e.keptAt) ||
      !number("sequence", e.sequence) || !number("attempts", e.attempts) || !number("bytes", e.bytes) ||
      !number("begun", begun) || !number("firstBegunAt", r.firstBegunAt) || !number("lastBegunAt", r.lastBegunAt)) {
    return false;
  }
  // Read as a number first, so that a 2 is rejected instead of counting as true.
  if (begun > 1) return why = "the field begun is neither 0 nor 1", false;
  r.uploadBegun = begun == 1;
  if (!field("state", v)) return false;
  if (!ParseState(v, e.state)) return why = "the state '" + v.substr(0, 32) + "' is unknown", false;
  return true;
}

// Checks the size before allocating, so an oversized file costs no memory. The count read is
// compared afterwards in case the file shrank in between.
bool ReadBounded(const std::string& path, uint64_t maxBytes, std::string& text, std::string& why) {
  uint64_t size = 0;
  if (!platform::RegularFileSize(path, size, why)) return false;
  if (size > maxBytes) {
    why = "it holds " + std::to_string(size) + " bytes, more than the " + std::to_string(maxBytes) + " a record may";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return why = "it cannot be opened", false;
  text.assign(static_cast<size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  if (static_cast<uint64_t>(in.gcount()) != size) return why = "it could not be read whole", false;
  return true;
}

// The length test comes first, because the subtraction would wrap around for a text shorter than
// the suffix.
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Rounds down: 1.5 MiB is shown as "1 MiB".
std::string MiB(uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

// An id is a name the outbox made: no folder, no dot file.
bool IsPlainName(const std::string& id) {
  if (id.empty() || id.size() > 128 || id[0] == '.') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

}  // namespace

// These names are stored in the records, so renaming one makes existing records with that state
// read as damaged.
const char* OutboxStateName(OutboxEntry::State state) {
  switch (state) {
    case OutboxEntry::State::kWaiting: return "waiting";
    case OutboxEntry::State::kSending: return "sending";
    case OutboxEntry::State::kRetrying: return "retrying";
    case OutboxEntry::State::kRefused: return "refused";
    case OutboxEntry::State::kDamaged: return "damaged";
  }
  return "waiting";
}

// Touches no disk. An empty freeSpace is replaced here because Keep calls m_freeSpace without
// testing it, while m_checkpoint may stay empty and is tested before each call.
CJobOutbox::CJobOutbox(std::string folder, OutboxLimits limits, FreeSpace freeSpace,
                       std::function<void(const char*)> checkpoint)
    : m_folder(std::move(folder)),
      m_limits(limits),
      m_freeSpace(freeSpace ? std::move(freeSpace) : FreeSpace(&platform::FreeDiskBytes)),
      m_checkpoint(std::move(checkpoint)) {}

// An empty result is passed on as it is; Recover then refuses it with a reason.
std::string CJobOutbox::DefaultFolder() {
  const fs::path state = platform::UserStateFolder();
  return state.empty() ? std::string() : (state / "VexaPrint" / "outbox").string();
}

std::string CJobOutbox::PackagePath(const std::string& id) const { return m_folder + "/" + id + kPackageSuffix; }
std::string CJobOutbox::RecordPath(const std::string& id) const { return m_folder + "/" + id + kRecordSuffix; }

bool CJobOutbox::Recover(std::string& why) {
  std::lock_guard<std::mutex> hold(m_lock);
  // Starts afresh, so Recover may run again; when it returns false the list stays empty.
  m_items.clear();
  if (m_folder.empty()) return why = "no folder for the outbox is known (neither XDG_STATE_HOME nor HOME)", false;
  if (!platform::MakePrivateFolder(m_folder, why)) return false;
  std::error_code error;
  std::vector<std::string> records, packages, temporary;
  for (fs::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name[0] == '.') temporary.push_back(name);
    else if (EndsWith(name, kRecordSuffix)) records.push_back(name.substr(0, name.size() - 6));
    else if (EndsWith(name, kPackageSuffix)) packages.push_back(name.substr(0, name.size() - 4));
  }
  // Must come before the cleanup: if the listing broke off before a record was seen, its package
  // would look abandoned and be deleted below.
  if (error) return why = "the outbox " + m_folder + " cannot be read: " + error.message(), false;
  // What an unfinished write left: its temporary files, and a package whose
  // record never came (its job was never answered as kept).
  int cleaned = 0;
  for (const std::string& name : temporary) {
    // Drops the last seven characters and looks for a suffix in front of them: ".job-00000003.zip"
    // plus seven more characters is removed, while other dot files are left alone.
    if (EndsWith(name.substr(0, name.size() > 7 ? name.size() - 7 : 0), kPackageSuffix) ||
        EndsWith(name.substr(0, name.size() > 7 ? name.size() - 7 : 0), kRecordSuffix)) {
      if (fs::remove(m_folder + "/" + name, error)) ++cleaned;
    }
  }
  // A stop between Keep's two writes leaves such a package, and so does Remove when it gets no
  // further than the record.
  for (const std::string& id : packages) {
    if (std::find(records.begin(), records.end(), id) == records.end() && fs::remove(PackagePath(id), error)) {
      ++cleaned;
    }
  }
  if (cleaned > 0) {
    platform::WriteSystemLog(platform::LogLevel::kInfo,
                             "outbox: removed " + std::to_string(cleaned) + " file(s) of an unfinished write");
  }
  for (const std::string& id : records) {
    Item item;
    item.recordPath = RecordPath(id);
    OutboxRecord& r = item.record;
    r.entry.id = id;
    r.entry.packagePath = PackagePath(id);
    std::string text, damage;
    uint64_t size = 0;
    // The first check that fails gives the damage text, and the later ones are skipped. The size
    // comparison at the end catches a package that was cut short or replaced by one of another
    // length.
    if (!IsPlainName(id)) {
      damage = "its name is not one the outbox makes";
    } else if (!ReadBounded(item.recordPath, kMaxRecordBytes, text, damage) || !Parse(text, r, damage)) {
      damage = "its record is damaged: " + damage;
    } else if (!platform::RegularFileSize(r.entry.packagePath, size, damage)) {
      damage = "its package is missing or unreadable";
    } else if (size != r.entry.bytes) {
      damage = "its package holds " + std::to_string(size) + " bytes, not the " + std::to_string(r.entry.bytes) +
               " that were kept";
    }
    if (!damage.empty()) {
      r.entry.state = OutboxEntry::State::kDamaged;
      r.entry.reason = damage;
      platform::WriteSystemLog(platform::LogLevel::kWarning,
                               "outbox: job " + id + " is set aside, never sent: " + damage);
    } else if (r.entry.state == OutboxEntry::State::kSending) {
      // Killed while sending: the begun flag says whether to look it up first.
      r.entry.state = OutboxEntry::State::kRetrying;
    }
    // Damaged entries count too, as far as their sequence was read, so that the next job is
    // numbered after the ones listed.
    m_nextSequence = std::max(m_nextSequence, r.entry.sequence + 1);
    m_items.push_back(std::move(item));
  }
  // A folder is listed in no particular order, so arrival order comes from the sequence numbers.
  // The id decides between equal ones, which damaged records can have.
  std::stable_sort(m_items.begin(), m_items.end(), [](const Item& a, const Item& b) {
    if (a.record.entry.sequence != b.record.entry.sequence) return a.record.entry.sequence < b.record.entry.sequence;
    return a.record.entry.id < b.record.entry.id;
  });
  if (!m_items.empty()) {
    platform::WriteSystemLog(platform::LogLevel::kInfo,
                             "outbox: " + std::to_string(m_items.size()) + " kept job(s) found in " + m_folder);
  }
  return true;
}

// The folder is flushed after the file, because the rename is only durable then. A false from that
// flush can come when the new record is already in place, which is why Keep deletes it on failure.
bool CJobOutbox::WriteRecord(const OutboxRecord& record, std::string& why) const {
  const std::string path = RecordPath(record.entry.id);
  if (!platform::ReplaceFileContents(path, Serialize(record), 0600)) {
    why = "the outbox record " + path + " could not be written";
    return false;
  }
  return platform::SyncPath(m_folder, why);
}

// Limits are checked before anything is written. The caller's file is deleted only once the
// package and its record are both durable, so a refused job can still be sent from where it was.
// The bound flag tells a limit from a failed read or write.
OutboxKeep CJobOutbox::Keep(const std::string& packagePath, const OutboxJobInfo& info) {
  OutboxKeep kept;
  std::lock_guard<std::mutex> hold(m_lock);
  uint64_t bytes = 0;
  if (!platform::RegularFileSize(packagePath, bytes, kept.why)) {
    kept.why = "the job package cannot be read: " + kept.why;
    return kept;
  }
  uint64_t total = 0;
  // Entries in any state count toward both limits, refused and damaged ones too, until Remove
  // takes them out.
  for (const Item& item : m_items) total += item.record.entry.bytes;
  if (m_items.size() >= m_limits.maxJobs) {
    kept.bound = true;
    kept.why = "the outbox is full: it holds " + std::to_string(m_items.size()) + " jobs, its limit " +
               "(Network.OutboxMaxJobs)";
    return kept;
  }
  if (total + bytes > m_limits.maxBytes) {
    kept.bound = true;
    kept.why = "the outbox is full: this job's " + std::to_string(bytes) + " bytes would take it past its limit of " +
               std::to_string(m_limits.maxBytes) + " bytes (Network.OutboxMaxBytes)";
    return kept;
  }
  // When the free space is unknown, this check is skipped and the job is accepted.
  if (const std::optional<uint64_t> free = m_freeSpace(m_folder)) {
    // The first test keeps the unsigned subtraction from wrapping. With 100 MiB free and a limit
    // of 64 MiB, a 40 MiB job would leave 60 MiB and is refused.
    if (*free < bytes || *free - bytes < m_limits.minFreeBytes) {
      kept.bound = true;
      kept.why = "the disk is nearly full: keeping this job would leave less than " + MiB(m_limits.minFreeBytes) +
                 " free (Network.MinFreeDiskBytes)";
      return kept;
    }
  }
  OutboxRecord r;
  OutboxEntry& e = r.entry;
  e.sequence = m_nextSequence;
  char id[32];
  // Sequence 7 gives "job-00000007", or "job-00000007x" if either of its files already exists.
  // Even 20 digits fit into the 32 bytes.
  std::snprintf(id, sizeof id, "job-%08llu", static_cast<unsigned long long>(e.sequence));
  e.id = id;
  // A name left by a record that could not be read stays the user's.
  while (fs::exists(PackagePath(e.id)) || fs::exists(RecordPath(e.id))) e.id += "x";
  e.document = info.document;
  // Parse rejects a longer name, so it is cut here. If a three-byte character starts at byte 4095,
  // byte 4096 is a continuation byte, so cut steps back to 4095 and the whole character is
  // dropped.
  if (e.document.size() > kMaxDocumentBytes) {
    // Cut at a character's start, so that the name stays UTF-8.
    size_t cut = kMaxDocumentBytes;
    while (cut > 0 && (static_cast<unsigned char>(e.document[cut]) & 0xC0) == 0x80) --cut;
    e.document.resize(cut);
  }
  e.pages = info.pages;
  e.spoolerJobId = info.spoolerJobId;
  e.keptAt = static_cast<int64_t>(std::time(nullptr));
  e.bytes = bytes;
  e.packagePath = PackagePath(e.id);
  std::string why;
  // The package has to be durable before its record is written. In the other order, a crash in
  // between would leave a record without a package, which Recover lists as damaged.
  if (!platform::LinkOrCopyFileSynced(packagePath, e.packagePath, why) || !platform::SyncPath(m_folder, why)) {
    std::error_code ignored;
    fs::remove(e.packagePath, ignored);
    kept.why = "the job could not be stored in the outbox: " + why;
    return kept;
  }
  if (m_checkpoint) m_checkpoint("package placed");
  if (!WriteRecord(r, why)) {
    std::error_code ignored;
    fs::remove(e.packagePath, ignored);
    fs::remove(RecordPath(e.id), ignored);
    kept.why = "the job could not be stored in the outbox: " + why;
    return kept;
  }
  if (m_checkpoint) m_checkpoint("record written");
  // Counted up only after success, so a failed attempt leaves its number to the next job.
  ++m_nextSequence;
  // Kept: the package's first name is no longer needed.
  std::error_code error;
  // remove returns false without an error when the file is already gone, so only a real failure is
  // logged. The job is kept either way.
  if (!fs::remove(packagePath, error) && error) {
    platform::WriteSystemLog(platform::LogLevel::kWarning,
                             "outbox: the job package " + packagePath + " stays after it was kept: " + error.message());
  }
  m_items.push_back({r, RecordPath(e.id)});
  kept.kept = true;
  kept.id = e.id;
  return kept;
}

// With 7 days the limit is 7 * 86400 = 604800 seconds, and an entry of exactly that age is old. If
// the clock was set back, the age is negative and the entry is not old.
bool CJobOutbox::IsOld(const OutboxEntry& entry, int64_t now) const {
  return m_limits.oldAfterDays > 0 && now - entry.keptAt >= int64_t{m_limits.oldAfterDays} * 86400;
}

std::vector<OutboxEntry> CJobOutbox::List(int64_t now) const {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<OutboxEntry> list;
  list.reserve(m_items.size());
  for (const Item& item : m_items) {
    list.push_back(item.record.entry);
    // Set on the copy only; the stored entry does not change as time passes.
    list.back().old = IsOld(item.record.entry, now);
  }
  return list;
}

std::vector<OutboxEntry> CJobOutbox::List() const { return List(static_cast<int64_t>(std::time(nullptr))); }

// Returns a copy, so changing it has no effect on the outbox; changes go through Update.
std::optional<OutboxRecord> CJobOutbox::Find(const std::string& id) const {
  std::lock_guard<std::mutex> hold(m_lock);
  for (const Item& item : m_items) {
    if (item.record.entry.id == id) return item.record;
  }
  return std::nullopt;
}

size_t CJobOutbox::Count() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_items.size();
}

// A job that is being sent right now is counted as well, because only refused and damaged ones are
// left out.
size_t CJobOutbox::CountToSend() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return static_cast<size_t>(std::count_if(m_items.begin(), m_items.end(), [](const Item& item) {
    const OutboxEntry::State s = item.record.entry.state;
    return s != OutboxEntry::State::kRefused && s != OutboxEntry::State::kDamaged;
  }));
}

// The callback works on a copy while m_lock is held, so it must not call back into this outbox:
// the mutex is not recursive.
bool CJobOutbox::Update(const std::string& id, const std::function<void(OutboxRecord&)>& change, std::string* why) {
  std::lock_guard<std::mutex> hold(m_lock);
  for (Item& item : m_items) {
    if (item.record.entry.id != id) continue;
    // A damaged entry may be only partly filled in, and writing it would replace the record on
    // disk with those incomplete values.
    if (item.record.entry.state == OutboxEntry::State::kDamaged) {
      if (why) *why = "job " + id + " is damaged";
      return false;
    }
    OutboxRecord changed = item.record;
    change(changed);
    // Whatever the callback did to these three is undone. The id and path tie the record to its
    // files, and bytes must match the package's size or the next Recover calls the job damaged.
    changed.entry.id = id;
    changed.entry.packagePath = item.record.entry.packagePath;
    changed.entry.bytes = item.record.entry.bytes;
    std::string failure;
    if (!WriteRecord(changed, failure)) {
      platform::WriteSystemLog(platform::LogLevel::kError, "outbox: " + failure);
      if (why) *why = failure;
      return false;
    }
    item.record = std::move(changed);
    return true;
  }
  if (why) *why = "no kept job " + id;
  return false;
}

// Works for an entry in any state, and is the way to get rid of a damaged one.
bool CJobOutbox::Remove(const std::string& id, std::string* why) {
  std::lock_guard<std::mutex> hold(m_lock);
  auto it = std::find_if(m_items.begin(), m_items.end(), [&](const Item& item) { return item.record.entry.id == id; });
  if (it == m_items.end()) {
    if (why) *why = "no kept job " + id;
    return false;
  }
  // The record goes first: a package without its record is cleaned up at
  // the next start, a record without its package would be reported damaged.
  std::error_code error;
  // A record that is already gone counts as removed; only a real error stops here, with both the
  // package and the list entry untouched.
  if (!fs::remove(it->recordPath, error) && error) {
    if (why) *why = "the outbox record of job " + id + " cannot be removed: " + error.message();
    return false;
  }
  std::string synced;
  // Flushed between the two deletions so that the record's removal reaches the disk first. A
  // failure is only logged, and the removal goes on.
  if (!platform::SyncPath(m_folder, synced)) {
    platform::WriteSystemLog(platform::LogLevel::kError, "outbox: " + synced);
  }
  // With its record gone the job no longer exists, so a package that cannot be deleted does not
  // make Remove fail; the next Recover clears it.
  if (!fs::remove(it->record.entry.packagePath, error) && error) {
    platform::WriteSystemLog(platform::LogLevel::kWarning, "outbox: the package of job " + id +
                                                               " stays until the next start: " + error.message());
  }
  m_items.erase(it);
  return true;
}
