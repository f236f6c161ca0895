#pragma once
// CJobDocuments: the documents of one job as cupsd spooled them, which the
// backend `vexa` checks before it believes the receipts on its input. cupsd
// hands a raw document (lp -o raw, or a file its typing takes for raw)
// unconverted to the backend: as its file argument when it is the job's only
// document, and copied onto the same input as the filter's receipts when it
// is one of several. So receipts count only when there are exactly as many
// as the job has documents and no document's own bytes start a line of
// them. A raw document that would pass has to put its bytes somewhere on
// that input, and the first one that does starts a line: every document
// before it left one whole receipt line or nothing. The price: a document
// whose whole text is the start of receipt lines ("vexa-receipt: done")
// is refused even when it was converted.
//
//   CJobDocuments documents(getenv("CUPS_REQUESTROOT"), jobId);
//   if (std::string why = documents.Unconverted(receipts); !why.empty()) refuse
//
// The documents are cupsd's files d<job>-<n> (n from 1) below its request
// root, which the spooler's user lp may read; compressed ones are read as
// the backend would have received them. Only their first receipts.size() + 1
// bytes are read. One thread; nothing throws.
#include <string>

class CJobDocuments final {
 public:
  CJobDocuments(std::string requestRoot, unsigned long jobId);

  // Empty when the receipts may be taken; otherwise why not, for the job's
  // message. Also refuses when the documents cannot be read.
  std::string Unconverted(const std::string& receipts) const;

  std::string DocumentPath(unsigned long number) const;

 private:
  std::string m_requestRoot;
  unsigned long m_jobId;
};
