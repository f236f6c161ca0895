// Encode and decode of a CDataTable<CJobinfo> of 10,000 rows through the
// packet streams, beside the same rows encoded by Protocol Buffers in the
// same run. Prints rows/s and MB/s of both and the goal lines (our time
// over protobuf's, best of several rounds).
//
// Each round encodes into a fresh buffer: ours grows by doubling (after the
// first rows the table tells the buffer roughly how much follows), protobuf
// sizes its output first. The two sides take turns in short spells of
// rounds, so that a shared machine's changing speed (load, a move to
// another core) falls on both alike instead of on whichever side ran during
// a slow time; within a spell each side runs on its own warm caches, as it
// would alone. The ratio is our best time over protobuf's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "codec_jobinfo.pb.h"
#include "records/Jobinfo.h"
#include "serialization/DataTable.h"
#include "serialization/IstreamOnPacket.h"
#include "serialization/OstreamOnPacket.h"

namespace {

constexpr int kRows = 10000;
constexpr int kSpells = 12;
constexpr int kRoundsPerSpell = 3;

CString Text(const char* utf8, int n) {
  char buffer[160];
  std::snprintf(buffer, sizeof(buffer), utf8, n);
  return Utf8ToUtf16(buffer);
}

CDataTable<CJobinfo> MakeJobs() {
  CDataTable<CJobinfo> jobs;
  for (int i = 0; i < kRows; ++i) {
    CJobinfo j;
    j.JobID = 100000 + i;
    j.UserID = 2000 + i % 300;
    j.Docname = Text("季度报告 %d - 最终版.docx", i);
    j.SubmitTime = {2024, static_cast<uint16_t>(1 + i % 12), static_cast<uint16_t>(1 + i % 28),
                    static_cast<uint16_t>(i % 24), static_cast<uint16_t>(i % 60), static_cast<uint16_t>(i * 7 % 60),
                    static_cast<uint32_t>(i % 1000)};
    j.Doctype = 1 + i % 4;
    j.TotalPages = 1 + i % 40;
    j.Copies = 1 + i % 3;
    j.Color = 1 + i % 2;
    j.Duplex = 1 + i % 3;
    j.PaperSize = i % 5 ? 9 : 8;
    j.Formname = i % 5 ? u"A4" : u"A3";
    j.FilePath = Text("D:\\PrintStore\\2024\\jobs\\%08d.zip", i);
    j.ComputerName = Text("OFFICE-PC-%03d", i % 200);
    j.IP = Text("192.168.10.%d", i % 250);
    j.FileSize = 150000 + static_cast<int64_t>(i) * 37;
    j.Jobflags = i % 7 == 0 ? 4 : 0;
    j.Username = Text("user%04d", i % 300);
    j.CardAmt = i % 500;
    j.Balance = 120 * (i % 9);
    j.Subseq1 = i % 3 ? 0 : 50;
    j.Subseq2 = 0;
    j.Subseq3 = 0;
    j.CardNO = Text("6222%012d", i);
    j.AccountNO = Text("AC%06d", i % 300);
    j.UserCode = Text("U%05d", i % 300);
    j.Termname = Text("图书馆 %d 楼打印点", 1 + i % 6);
    jobs.Add(j);
  }
  return jobs;
}

std::string Bytes16(const CString& s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); }

codecbench::JobinfoTable ToProto(const CDataTable<CJobinfo>& jobs) {
  codecbench::JobinfoTable table;
  for (size_t i = 0; i < jobs.GetCount(); ++i) {
    const CJobinfo& j = *jobs.GetAt(i);
    codecbench::Jobinfo* p = table.add_datarow();
    p->set_jobid(j.JobID);
    p->set_userid(j.UserID);
    p->set_docname(Bytes16(j.Docname));
    uint8_t packed[8];
    ToPacked(j.SubmitTime).Store(packed);
    uint64_t word;
    std::memcpy(&word, packed, 8);
    p->set_submittime(word);
    p->set_doctype(j.Doctype);
    p->set_totalpages(j.TotalPages);
    p->set_copies(j.Copies);
    p->set_color(j.Color);
    p->set_duplex(j.Duplex);
    p->set_papersize(j.PaperSize);
    p->set_formname(Bytes16(j.Formname));
    p->set_filepath(Bytes16(j.FilePath));
    p->set_computername(Bytes16(j.ComputerName));
    p->set_ip(Bytes16(j.IP));
    p->set_filesize(j.FileSize);
    p->set_jobflags(j.Jobflags);
    p->set_username(Bytes16(j.Username));
    p->set_cardamt(j.CardAmt);
    p->set_balance(j.Balance);
    p->set_subseq1(j.Subseq1);
    p->set_subseq2(j.Subseq2);
    p->set_subseq3(j.Subseq3);
    p->set_cardno(Bytes16(j.CardNO));
    p->set_accountno(Bytes16(j.AccountNO));
    p->set_usercode(Bytes16(j.UserCode));
    p->set_termname(Bytes16(j.Termname));
  }
  return table;
}

// Wall time of one run, in seconds.
double Time(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

struct Pair {
  double ours, theirs;  // best wall times over all rounds
};

double BestOf(const std::function<void()>& run) {
  double best = 1e30;
  for (int r = 0; r < kRoundsPerSpell; ++r) best = std::min(best, Time(run));
  return best;
}

Pair BestInTurns(const std::function<void()>& ours, const std::function<void()>& theirs) {
  Pair best{1e30, 1e30};
  for (int spell = 0; spell < kSpells; ++spell) {
    best.ours = std::min(best.ours, BestOf(ours));
    best.theirs = std::min(best.theirs, BestOf(theirs));
  }
  return best;
}

void Report(const char* what, double seconds, size_t bytes) {
  std::printf("%-22s %8.2f ms  %10.0f rows/s  %8.1f MB/s  (%zu bytes)\n", what, seconds * 1e3, kRows / seconds,
              static_cast<double>(bytes) / seconds / 1e6, bytes);
}

struct Ratios {
  double decode, encode;
};

Ratios Run(const char* setting, const CDataTable<CJobinfo>& jobs, const codecbench::JobinfoTable& proto) {
  CDataBuffer packet;
  size_t ourBytes = 0;
  std::string protoWire;
  const Pair encode = BestInTurns(
      [&] {
        packet = CDataBuffer();
        std::memset(packet.SetLength(kPacketBodyOffset), 0, kPacketBodyOffset);
        COstreamOnPacket out(packet);
        if (!WriteMembers(jobs, out)) std::abort();
        ourBytes = packet.GetLength() - kPacketBodyOffset;
      },
      [&] {
        protoWire.clear();
        protoWire.shrink_to_fit();
        if (!proto.SerializeToString(&protoWire)) std::abort();
      });

  size_t decodedRows = 0;
  size_t protoRows = 0;
  const Pair decode = BestInTurns(
      [&] {
        CDataTable<CJobinfo> back;
        CIstreamOnPacket in(packet);
        if (!ReadMembers(back, in)) std::abort();
        decodedRows = back.GetCount();
      },
      [&] {
        codecbench::JobinfoTable back;
        if (!back.ParseFromString(protoWire)) std::abort();
        protoRows = static_cast<size_t>(back.datarow_size());
      });
  if (decodedRows != kRows || protoRows != kRows) {
    std::printf("row count mismatch: %zu / %zu\n", decodedRows, protoRows);
    std::exit(1);
  }
  std::printf("CDataTable<CJobinfo>, %d rows, best of %d rounds in %d spells, %s\n", kRows,
              kSpells * kRoundsPerSpell, kSpells, setting);
  Report("encode (ours)", encode.ours, ourBytes);
  Report("encode (protobuf)", encode.theirs, protoWire.size());
  Report("decode (ours)", decode.ours, ourBytes);
  Report("decode (protobuf)", decode.theirs, protoWire.size());
  return {decode.ours / decode.theirs, encode.ours / encode.theirs};
}

}  // namespace

int main() {
  const CDataTable<CJobinfo> jobs = MakeJobs();
  const codecbench::JobinfoTable proto = ToProto(jobs);
  const Ratios r = Run("fresh output buffer per round, the sides in turns", jobs, proto);
  std::printf("bench codec-decode: ratio %.2f (goal <= 1.5)\n", r.decode);
  std::printf("bench codec-encode: ratio %.2f (goal <= 1.5)\n", r.encode);
  return 0;
}
