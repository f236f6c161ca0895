#pragma once
// CPageCapture: the process-wide capture state behind the drawing hooks: the
// connection to the daemon (opened by the first message, kept across jobs),
// the DEVMODE last sent, and the page image. Each method is one step of a
// print job as the hooks see it, and sends the message that step calls for.
//
//   CPageCapture& capture = CPageCapture::Instance();
//   if (!capture.StartDoc(devmode, u"Report", 12)) fail the job (ERROR_NOT_READY)
//   capture.StartPage(devmode); capture.PutBand(...); capture.FinishPage();
//   capture.EndDoc(devmode);
//
// Page files go to a private folder of the plug-in inside the temporary
// folder ($TMPDIR, which the filter host points at a folder every user can
// traverse); the daemon's user is given read and delete access there. The
// daemon is the one of the user named by VEXA_DAEMON_UID (set by the filter
// host to the CUPS job's owner), else of the plug-in's own user. The
// environment variable VEXA_PIPE_NAME replaces the pipe's name (tests).
//
// The design ignores exchanges that fail after StartDoc; here a document
// that lost a page, or its daemon, fails at its end instead of passing for
// whole, and no page file is left that no daemon will collect.
//
// Thread safety: none, by design: one job at a time renders through the
// plug-in in a process, on one thread at a time. Exchanges block, EndDoc
// until the daemon has finished the job.
#include <string>

#include "intake/PipeClient.h"
#include "platform/PrinterDriver.h"
#include "plugin/PageImage.h"

class CPageCapture final {
 public:
  static CPageCapture& Instance();

  CPageCapture() = default;
  CPageCapture(const CPageCapture&) = delete;
  CPageCapture& operator=(const CPageCapture&) = delete;

  // Sends StartDoc for a named document with a job id, ResetDevMode for an
  // unnamed one with job id 0, nothing otherwise. False (last error
  // ERROR_NOT_READY) when the daemon did not answer StartDoc or refused it.
  // An accepted StartDoc begins a document, which EndDoc ends.
  bool StartDoc(const DEVMODEW* devmode, const char16_t* documentName, DWORD jobId);
  // Finishes a page still open, prepares the next one and sends StartPage.
  // Once the document has failed, pages are no longer captured.
  void StartPage(const DEVMODEW* devmode);
  void PutBand(const uint8_t* bits, const BITMAPINFOHEADER& header, const IPPARAMS& parameters);
  // Writes the open page (if any) and sends EndPage with its path. False
  // when the page did not reach the daemon: its file is deleted and the
  // document has failed.
  bool FinishPage();
  // Ends the document. A whole one gets EndDoc. An aborted or failed one
  // gets none: its open page is dropped and the connection closed, so that
  // the daemon discards the job. False (last error ERROR_BROKEN_PIPE) when
  // the daemon did not take the whole document; an abort itself succeeds.
  bool EndDoc(const DEVMODEW* devmode, bool aborted);
  // Disconnects and releases the page memory, as at unload.
  void Teardown();

  bool DocumentFailed() const { return m_failed; }
  const CPageImage& Page() const { return m_page; }

 private:
  void TakeDevmode(const DEVMODEW* devmode);
  CPipeClient& Pipe();
  // An exchange of the document failed: nothing more is sent for it.
  void Fail();
  void DropPage() { m_page.Finish({}); }

  CPipeClient m_pipe{pipe_protocol::kPipeName, uid_t(-1)};
  pipe_protocol::Devmode m_lastDevmode{};
  CPageImage m_page;
  bool m_inDocument = false;  // StartDoc accepted, EndDoc not yet sent
  bool m_failed = false;      // an exchange of that document failed
};
