// Parse and write of the job metadata file ("Metadata.xml") of a 1,000-page
// job, beside libxml2's reader walking the same bytes in the same run.
// Prints the figures and the goal line for our parse time against libxml2's.
#include <libxml/xmlreader.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "records/JobTicket.h"
#include "serialization/XmlDocument.h"
#include "serialization/XmlIstream.h"
#include "serialization/XmlOstream.h"

namespace {

// The ticket depends on nothing but the page count, so each run of the program measures the same
// record.
CJobTicket MakeTicket(int pages) {
  CJobTicket ticket;
  ticket.Username = u"zhangsan";
  ticket.SubmitTime = CTime(2015, 4, 9, 18, 33, 50);
  ticket.DocName = u"季度报告 - 最终版.docx";
  ticket.Copies = 2;
  ticket.Duplex = 2;
  ticket.Color = 2;
  ticket.PaperSize = 9;
  ticket.FormName = u"A4";
  ticket.PrintQuality = 300;
  ticket.YResolution = 300;
  ticket.ComputerName = u"OFFICE-PC-017";
  ticket.IP = u"192.168.10.17";
  for (int i = 0; i < pages; ++i) {
    CFixedPage page;
    // Orientation alternates 1, 2, 1, 2, so neighbouring pages are not identical.
    page.Orientation = 1 + (i % 2);
    page.PaperSize = 9;
    page.PaperLength = 2970;
    page.PaperWidth = 2100;
    page.FormName = u"A4";
    page.Color = 2;
    page.ResolutionX = page.ResolutionY = 300;
    page.LogPixelsX = page.LogPixelsY = 300;
    char name[32];
    // The number is padded to four digits: page 7 becomes PAGE0007.PNG, and with 1,000 pages the
    // last is PAGE0999.PNG.
    std::snprintf(name, sizeof(name), "PAGE%04d.PNG", i);
    page.Filename = Utf8ToUtf16(name);
    ticket.FixedPages.Add(page);
  }
  ticket.TotalPages = pages;
  return ticket;
}

// Best time of several rounds, in microseconds per call.
double Measure(const std::function<void()>& work, int callsPerRound = 20, int rounds = 7) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < callsPerRound; ++i) work();
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    // Each round is averaged over its calls and the lowest average is kept, which drops rounds
    // slowed by other work on the machine. With the defaults, a round of 30,000 us over 20 calls
    // counts as 1,500 us.
    best = std::min(best, spent.count() / callsPerRound);
  }
  return best;
}

int g_sink = 0;  // keeps the measured work from being optimised away

}  // namespace

int main() {
  const CJobTicket ticket = MakeTicket(1000);
  std::string metadata;
  {
    COstreamOnXml out(u"Metadata");
    if (!WriteMembers(ticket, out)) {
      std::fprintf(stderr, "writing the ticket failed\n");
      return 1;
    }
    // The declaration goes into the text that the readers get; the timed write below leaves it
    // out.
    out.GetDocument().AddDeclaration();
    metadata = out.GetDocument().ToUtf8();
  }
  {
    // The text must read back with all 1,000 pages before anything is timed, so the figures cannot
    // come from a reader that gives up early.
    CJobTicket back;
    CIstreamOnXml in;
    if (!in.OpenBytes(metadata, nullptr) || !ReadMembers(back, in) || back.FixedPages.GetCount() != 1000) {
      std::fprintf(stderr, "reading the ticket back failed\n");
      return 1;
    }
  }

  // A new stream for each call makes the figure cover building the document as well as turning it
  // into text.
  const double write = Measure([&] {
    COstreamOnXml out(u"Metadata");
    WriteMembers(ticket, out);
    g_sink += static_cast<int>(out.GetDocument().ToUtf8().size());
  });
  const double parse = Measure([&] {
    XMLDocument doc;
    g_sink += doc.LoadBytes(metadata) ? 1 : 0;
  });
  // This repeats the parse and then fills a record, so the difference from the parse figure is
  // roughly the cost of ReadMembers.
  const double read = Measure([&] {
    CJobTicket back;
    CIstreamOnXml in;
    g_sink += in.OpenBytes(metadata, nullptr) && ReadMembers(back, in) ? 1 : 0;
  });
  const double libxml2 = Measure([&] {
    // The reader is created and freed inside the measured call, as our document is, so both sides
    // pay for their setup.
    xmlTextReaderPtr reader = xmlReaderForMemory(metadata.data(), static_cast<int>(metadata.size()), nullptr,
                                                 "utf-8", 0);
    int nodes = 0;
    while (xmlTextReaderRead(reader) == 1) {
      // Visit what a consumer would: names, attributes and values.
      if (xmlTextReaderConstName(reader)) ++nodes;
      if (xmlTextReaderHasValue(reader) && xmlTextReaderConstValue(reader)) ++nodes;
      while (xmlTextReaderMoveToNextAttribute(reader) == 1) ++nodes;
    }
    // The reader belongs to the caller; without this each of the 140 calls would leak one.
    xmlFreeTextReader(reader);
    g_sink += nodes;
  });

  std::printf("Metadata.xml of a 1000-page job: %zu bytes\n", metadata.size());
  std::printf("write (record to UTF-8 text):     %9.1f us\n", write);
  std::printf("parse (UTF-8 text to document):   %9.1f us\n", parse);
  std::printf("read  (text to record, via parse):%9.1f us\n", read);
  std::printf("libxml2 reader over the same text:%9.1f us\n", libxml2);
  // Printing one bit of the sink makes its value count as used while keeping the output short.
  std::printf("(sink %d)\n", g_sink & 1);
  // Lower is better here: 3,000 us against 1,500 us gives 2.00, which still meets the goal.
  std::printf("bench xml-parse: ratio %.2f (goal <= 2)\n", parse / libxml2);
  return 0;
}
