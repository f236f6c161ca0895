#include "tools/rastertovexa/JobDocuments.h"

#include <cups/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

struct CloseCupsFile {
  void operator()(cups_file_t* file) const { cupsFileClose(file); }
};
using CupsFile = std::unique_ptr<cups_file_t, CloseCupsFile>;

// The size of a spooled document, or -1 when there is none.
off_t SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Up to limit bytes of a document as cupsd would pass it on (decompressed);
// false when it cannot be read.
bool ReadStart(const std::string& path, size_t limit, std::string& out) {
  CupsFile file(cupsFileOpen(path.c_str(), "r"));
  if (!file) return false;
  out.assign(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    // libcups says -1 at the end of the file too.
    const ssize_t n = cupsFileRead(file.get(), out.data() + got, limit - got);
    if (n <= 0 && cupsFileEOF(file.get())) break;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return true;
}

bool StartsALine(const std::string& text, const std::string& part) {
  for (size_t at = 0; at < text.size(); ++at) {
    if ((at == 0 || text[at - 1] == '\n') && text.compare(at, part.size(), part) == 0) return true;
  }
  return false;
}

}  // namespace

CJobDocuments::CJobDocuments(std::string requestRoot, unsigned long jobId)
    : m_requestRoot(std::move(requestRoot)), m_jobId(jobId) {}

std::string CJobDocuments::DocumentPath(unsigned long number) const {
  char name[64];
  std::snprintf(name, sizeof(name), "/d%05lu-%03lu", m_jobId, number);
  return m_requestRoot + name;
}

std::string CJobDocuments::Unconverted(const std::string& receipts) const {
  if (m_requestRoot.empty() || m_jobId == 0) return "the job's documents are not known (no spool folder or job id)";
  const auto lines = static_cast<unsigned long>(std::count(receipts.begin(), receipts.end(), '\n'));
  // Each document's filter writes one receipt; one document more than
  // receipts, or one missing, means bytes that are not ours or a lost one.
  if (SizeOf(DocumentPath(lines + 1)) >= 0)
    return "the job has more documents than the " + std::to_string(lines) + " receipt(s) of the queue's filter";
  for (unsigned long n = 1; n <= lines; ++n) {
    const std::string path = DocumentPath(n);
    const off_t size = SizeOf(path);
    if (size < 0)
      return "the job has " + std::to_string(n - 1) + " document(s) but " + std::to_string(lines) +
             " receipt(s) arrived";
    // An empty document adds no bytes to anything (libcups will not open it).
    if (size == 0) continue;
    std::string start;
    if (!ReadStart(path, receipts.size() + 1, start)) return "document " + std::to_string(n) + " cannot be read";
    if (!start.empty() && start.size() <= receipts.size() && StartsALine(receipts, start))
      return "document " + std::to_string(n) + " reached the backend unconverted (a raw document)";
  }
  return {};
}
