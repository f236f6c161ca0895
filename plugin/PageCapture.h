#pragma once
// CPageCapture: the process-wide capture state behind the drawing hooks: the
// connection to the daemon (opened by the first message, kept across jobs),
// the DEVMODE last sent, and the page being drawn. Each method is one step of
// a print job as the hooks see it, and sends the message that step calls for.
// Finished pages are encoded and sent by the capture pipeline
// (CapturePipeline.h) while the driver draws on; StartDoc and EndDoc are
// exchanged on the driver's thread once every page before them has gone.
//
//   CPageCapture& capture = CPageCapture::Instance();
//   if (!capture.StartDoc(devmode, u"Report", 12)) fail or hold the job (last error)
//   capture.StartPage(devmode); capture.PutBand(...); capture.FinishPage();
//   capture.EndDoc(devmode);
//
// Pages never touch a folder: each PNG is a sealed memory file passed to
// the daemon as a descriptor with its EndPage (CapturePipeline.h). The
// daemon is the one of the user named by VEXA_DAEMON_UID (set by the filter
// host to the CUPS job's owner), else of the plug-in's own user. The
// environment variable VEXA_PIPE_NAME replaces the pipe's name (tests).
//
// The design ignores exchanges that fail after StartDoc; here a document
// that lost a page (not written, or refused by the daemon), or its daemon,
// fails at its end instead of passing for whole, with an ERROR: line that
// says why.
//
// VEXA_PNG_SPEED=Fast (set by the filter host from the queue's option) asks
// for the fast PNG encode; anything else is the standard one.
// VEXA_ENDDOC_TIMEOUT_MS shortens the wait for EndDoc's reply (tests). They
// and the pipeline's limits are read at each StartDoc.
//
// Thread safety: one job at a time renders through the plug-in in a
// process, on one thread at a time; the pipeline's helpers never touch the
// capture's own state. Exchanges block, EndDoc until the daemon has finished
// the job.
#include <string>

#include "intake/PipeClient.h"
#include "platform/PrinterDriver.h"
#include "plugin/CapturePipeline.h"
#include "plugin/PageImage.h"

class CPageCapture final {
 public:
  static CPageCapture& Instance();

  CPageCapture();
  CPageCapture(const CPageCapture&) = delete;
  CPageCapture& operator=(const CPageCapture&) = delete;

  // Sends StartDoc for a named document with a job id, ResetDevMode for an
  // unnamed one with job id 0, nothing otherwise. False when StartDoc was
  // not accepted; the last error says why: ERROR_NOT_READY no daemon, or it
  // went away or did not answer (starting, quitting, busy);
  // ERROR_REQUEST_REFUSED it refused; ERROR_INVALID_DATA a malformed reply.
  // An accepted StartDoc begins a document, which EndDoc ends.
  bool StartDoc(const DEVMODEW* devmode, const char16_t* documentName, DWORD jobId);
  // Finishes a page still open, prepares the next one and sends StartPage.
  // Once the document has failed, pages are no longer captured.
  void StartPage(const DEVMODEW* devmode);
  void PutBand(const uint8_t* bits, const BITMAPINFOHEADER& header, const IPPARAMS& parameters);
  // Hands the open page (if any) to the pipeline, which writes it and sends
  // EndPage with it. False when the document has failed (this page,
  // or one before it, did not reach the daemon): the page is dropped.
  bool FinishPage();
  // Ends the document. A whole one gets EndDoc, whose reply is the job's
  // outcome: uploaded, or kept (an INFO: line names the outbox and why),
  // succeed; refused or discarded fail with an ERROR: line giving the
  // daemon's reason. An aborted or failed one gets none: its open page is
  // dropped and the connection closed, so that the daemon discards the job.
  // An abort itself succeeds. On failure the last error says why, so that
  // the host can hold a job that only lacked its daemon:
  //   ERROR_BROKEN_PIPE      the daemon went away (closed, reset) or stopped answering a page
  //   ERROR_REQUEST_REFUSED  the daemon refused or discarded it (on purpose)
  //   ERROR_TIMEOUT          EndDoc unanswered within its bound
  //   ERROR_INVALID_DATA     a reply that is no reply of ours
  //   ERROR_GEN_FAILURE      a page could not be made here
  //   ERROR_CANCELLED        the job was cancelled while its pages were on their way
  bool EndDoc(const DEVMODEW* devmode, bool aborted);
  // The surface of the hook being called, whose job's cancel the capture
  // checks while it waits for its pages.
  void SetSurface(SURFOBJ* surface) { m_surface = surface; }
  // Drops what is still queued, ends the pipeline's threads, disconnects
  // and releases the page memory, as at unload.
  void Teardown();

  bool DocumentFailed() const { return m_pipeline.Failed(); }
  bool DocumentFailedBecauseDaemonGone() const { return m_pipeline.DaemonGone(); }
  CCapturePipeline& Pipeline() { return m_pipeline; }
  // Fixed limits instead of the machine's (tests); until ForMachineLimits().
  void SetLimits(CaptureLimits limits);
  void ForMachineLimits() { m_fixedLimits = false; }

 private:
  void TakeDevmode(const DEVMODEW* devmode);
  // The daemon's reason as one line for the spooler's log.
  static std::string ReasonText(const std::u16string& reason);
  CPipeClient& Pipe();
  // Reads the job's settings; only while the pipeline is idle.
  void TakeSettings();
  void DropPage();

  CPipeClient m_pipe{pipe_protocol::kPipeName, uid_t(-1)};
  pipe_protocol::Devmode m_lastDevmode{};
  CCapturePipeline m_pipeline;
  CPageImage* m_page = nullptr;  // the page being drawn
  SURFOBJ* m_surface = nullptr;
  PngSpeed m_speed = PngSpeed::kStandard;
  bool m_fixedLimits = false;
  bool m_inDocument = false;  // StartDoc accepted, EndDoc not yet sent
};
