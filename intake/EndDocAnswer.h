#pragma once
// EndDocAnswer: what became of a whole print job, as the end-of-document
// handler decides it and the daemon answers the plug-in's EndDoc with it.
// The plug-in and the filter turn it into the spooler's outcome: uploaded
// and kept complete the spooler's job, refused and discarded fail it.
// A plain value.
#include <string>

struct EndDocAnswer {
  enum class Kind {
    kUploaded,   // the print management server holds the job
    kKept,       // stored durably in the user's outbox, sent when it can be
    kRefused,    // not taken (a bound, a failed page or ticket, a refusal)
    kDiscarded,  // taken, then dropped on purpose (the user chose so)
  };
  Kind kind = Kind::kRefused;
  std::string reason;  // English, one line, for the spooler's log; empty when uploaded

  static EndDocAnswer Uploaded() { return {Kind::kUploaded, {}}; }
  static EndDocAnswer Kept(std::string why) { return {Kind::kKept, std::move(why)}; }
  static EndDocAnswer Refused(std::string why) { return {Kind::kRefused, std::move(why)}; }
  static EndDocAnswer Discarded(std::string why) { return {Kind::kDiscarded, std::move(why)}; }
  // Uploaded or kept: the spooler's job completes.
  bool Completes() const { return kind == Kind::kUploaded || kind == Kind::kKept; }
};
