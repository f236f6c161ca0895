// What a reload of a 500,000-row job list from the simulator costs the
// interface thread: before, it waited for the answer (the receive thread
// decoding it meanwhile) and set the grid up; now the wait and the decode
// happen on the session's list worker and the interface thread only swaps
// the filled table in and sets the grid up.
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <condition_variable>

#include <unistd.h>

#include "bench/GridBenchSupport.h"
#include "grid/VexaPrintDaemonView.h"
#include "protocol/ResponseOutput.h"
#include "serialization/OstreamOnPacket.h"
#include "serialization/Packet.h"
#include "session/HeadlessPrompts.h"
#include "session/VexaSession.h"
#include "tools/server/PrintServer.h"

namespace {

constexpr int kRows = 500000;
constexpr int kRounds = 5;

double Ms(double seconds) { return seconds * 1e3; }

}  // namespace

int main(int argc, char** argv) {
  gridbench::OffscreenRuntime runtime;
  QApplication app(argc, argv);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vexa-list-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "data");

  CServerFixture fixture;
  if (!LoadFixture(VEXA_FIXTURE, fixture) || fixture.Jobs.empty()) {
    std::fprintf(stderr, "cannot read the simulator's fixture\n");
    return 1;
  }
  CFixtureJob sample = fixture.Jobs.front();
  // The fixture's row with its machine fields left out, so that 500,000 of
  // them stay within the answer bound, as the measured list did.
  sample.Job.ComputerName.clear();
  sample.Job.IP.clear();
  fixture.Jobs.clear();
  for (int i = 0; i < kRows; ++i) {
    CFixtureJob job = sample;
    job.Job.JobID = 100000 + i;
    job.Job.Doctype = 1;
    fixture.Jobs.push_back(std::move(job));
  }
  CPrintServerOptions options;
  options.port = 0;
  options.dataFolder = dir / "data";
  CPrintServer server(std::move(fixture), options);
  if (!server.Start()) {
    std::fprintf(stderr, "cannot start the simulator\n");
    return 1;
  }

  CHeadlessPrompts prompts(std::nullopt, nullptr);
  CVexaSession::Options sessionOptions;
  sessionOptions.pipeName = u"\\\\.\\pipe\\vexa-list-bench-" + std::u16string(u"x");
  sessionOptions.outbox.on = false;
  CVexaSession session(sessionOptions, prompts);
  session.SetServer({u"127.0.0.1", server.GetPort(), 60000});
  CAccountSettings account;
  account.AccType = 4;
  account.ID = u"zhangwei";
  account.Password = u"secret";
  if (!session.LoginWith(account)) {
    std::fprintf(stderr, "cannot log in to the simulator\n");
    return 1;
  }

  CVexaPrintDaemonView grid;
  if (!gridbench::SetUpJobList(grid, QSize(1280, 800))) return 1;
  gridbench::SampleOwner owner(grid);
  grid.show();
  QCoreApplication::processEvents();
  auto setUpGrid = [&](int rows) {
    grid.SetRowCount(0);
    QCoreApplication::processEvents();
    return gridbench::SecondsOf([&] {
      grid.SetRowCount(rows);
      QCoreApplication::processEvents();
    });
  };

  std::vector<double> answer, decode, gridSetUp, swap, worker;
  uint64_t ticket = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Before: the list is asked for and decoded while the interface thread waits.
    CDataTable<CJobinfo> shown;
    CommandResult result;
    answer.push_back(gridbench::SecondsOf([&] { result = session.QueryJobs(1, shown); }));
    if (!result || shown.GetCount() != static_cast<size_t>(kRows)) {
      std::fprintf(stderr, "the list did not arrive whole: %s, %zu rows\n", result.Describe().c_str(),
                   shown.GetCount());
      return 1;
    }
    // The decode alone, of the same body, to split it from the wait.
    CDataBuffer packet;
    BeginPacket(packet, 0);
    COstreamOnPacket out(packet);
    if (!WriteMembers(shown, out)) return 1;
    SealPacket(packet, 1);
    CDataTable<CJobinfo> decoded;
    CRecordOutput<CDataTable<CJobinfo>> output(decoded);
    decode.push_back(gridbench::SecondsOf([&] { output.Decode(packet); }));
    if (round == 0) std::printf("  answer body: %.1f MiB\n", packet.GetLength() / 1048576.0);
    gridSetUp.push_back(setUpGrid(static_cast<int>(shown.GetCount())));

    // Now: the worker loads, the interface thread only adopts the table.
    auto load = std::make_shared<ListLoad>();
    load->kind = ListLoad::Kind::kJobs;
    load->arg = 1;
    load->ticket = ++ticket;
    std::mutex lock;
    std::condition_variable arrived;
    std::shared_ptr<ListLoad> done;
    const auto start = std::chrono::steady_clock::now();
    session.LoadListAsync(load, [&](std::shared_ptr<ListLoad> filled) {
      std::lock_guard<std::mutex> hold(lock);
      done = std::move(filled);
      arrived.notify_one();
    });
    {
      std::unique_lock<std::mutex> hold(lock);
      arrived.wait(hold, [&] { return done != nullptr; });
    }
    worker.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!done->result) return 1;
    swap.push_back(gridbench::SecondsOf([&] { session.AdoptList(*done); }));
    session.ClearLists();
  }
  session.Stop();
  server.Stop();
  std::filesystem::remove_all(dir);

  const double before = gridbench::Median(answer) + gridbench::Median(gridSetUp);
  const double after = gridbench::Median(swap) + gridbench::Median(gridSetUp);
  std::printf("list-load: a %d-row job list from the simulator, median of %d rounds\n", kRows, kRounds);
  std::printf("  answer (wait + decode): %.1f ms, of it decode %.1f ms\n", Ms(gridbench::Median(answer)),
              Ms(gridbench::Median(decode)));
  std::printf("  grid set-up:            %.1f ms\n", Ms(gridbench::Median(gridSetUp)));
  std::printf("  on the list worker:     %.1f ms (wait + decode, off the interface thread)\n",
              Ms(gridbench::Median(worker)));
  std::printf("  table swap:             %.3f ms\n", Ms(gridbench::Median(swap)));
  std::printf("  interface thread per reload: before %.1f ms, now %.1f ms\n", Ms(before), Ms(after));
  std::printf("  rows an answer within the bound holds at most: %llu\n",
              static_cast<unsigned long long>(CVexaSession::MaxRowsOf(ListLoad::Kind::kJobs)));
  std::printf("bench list-load: ratio %.3f (goal <= 0.1)\n", after / before);
  return 0;
}
