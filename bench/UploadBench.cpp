// Upload of a 50 MB file to the server simulator over loopback, beside a
// plain TCP stream of the same bytes into a plain sink and a minimal
// stop-and-wait loop of 64 KiB chunks written directly on sockets (the
// protocol's floor: one chunk in flight, one small answer each). Also the
// round-trip rate of small queries.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/TcpSocket.h"
#include "protocol/VexaUserClient.h"
#include "serialization/PacketHeader.h"
#include "tools/server/PrintServer.h"

namespace {

// Megabytes here are decimal, 50,000,000 bytes, which is why MBps divides by 1e6: a run of 0.5 s
// gives 100 MB/s.
constexpr size_t kFileSize = 50u * 1000 * 1000;
constexpr uint32_t kChunk = 65536;
constexpr int kRuns = 5;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
double MBps(double seconds) { return kFileSize / 1e6 / seconds; }

// Timing starts once the connection is up and stops after the sink thread has ended, so the figure
// covers the reading of the bytes and not only handing them to the socket.
double PlainStream(const std::string& data) {
  platform::TcpSocket listener = platform::TcpSocket::Listen("127.0.0.1", 0);
  std::thread sink([&] {
    platform::TcpSocket s = listener.Accept();
    std::vector<char> buffer(1 << 20);
    while (s.ReadSome(buffer.data(), buffer.size()) > 0) {
    }
  });
  platform::TcpSocket out = platform::TcpSocket::Connect(platform::LoopbackAddress(listener.LocalPort()), 5000);
  const auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at < data.size(); at += kChunk) out.WriteAll(data.data() + at, std::min<size_t>(kChunk, data.size() - at));
  // The sink leaves its loop only when a read brings nothing more; without this end of stream the
  // join below would wait forever.
  out.Shutdown();
  sink.join();
  return Seconds(start);
}

double StopAndWait(const std::string& data) {
  platform::TcpSocket listener = platform::TcpSocket::Listen("127.0.0.1", 0);
  std::thread server([&] {
    platform::TcpSocket s = listener.Accept();
    // A packet is a 16-byte header, 8 bytes whose first four hold the chunk's size, then the
    // chunk; the header's length counts all but itself.
    std::vector<uint8_t> packet(16 + 8 + kChunk);
    uint8_t answer[16 + 8] = {};
    for (;;) {
      if (!s.ReadExact(packet.data(), 16)) return;
      const CPacketHeader h = CPacketHeader::Load(packet.data());
      if (!s.ReadExact(packet.data() + 16, h.length)) return;
      CPacketHeader reply{h.id, 4103, 8, 0};
      reply.Seal();
      reply.Store(answer);
      if (!s.WriteAll(answer, sizeof(answer))) return;
      // A length of 8 means no chunk bytes follow, which is how the client ends the loop; this
      // packet is answered before the thread returns.
      if (h.length == 8) return;  // the empty chunk
    }
  });
  platform::TcpSocket out = platform::TcpSocket::Connect(platform::LoopbackAddress(listener.LocalPort()), 5000);
  std::vector<uint8_t> packet(16 + 8 + kChunk);
  uint8_t answer[24];
  const auto start = std::chrono::steady_clock::now();
  uint32_t id = 2;
  // 50,000,000 bytes make 762 full chunks and one of 61,568. The next offset, 50,003,968, lies
  // past the end, so the inner min clamps it, n becomes 0 and the empty chunk goes out instead of
  // the subtraction wrapping.
  for (size_t at = 0;; at += kChunk) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kChunk, data.size() - std::min(at, data.size())));
    std::memcpy(packet.data() + 24, data.data() + at, n);
    std::memcpy(packet.data() + 16, &n, 4);
    CPacketHeader h{id++, 4098, 8 + n, 0};
    h.Seal();
    h.Store(packet.data());
    out.WriteAll(packet.data(), 24 + n);
    // Waiting for the answer before the next chunk is what keeps a single chunk in flight.
    out.ReadExact(answer, sizeof(answer));
    if (n == 0) break;
  }
  const double s = Seconds(start);
  server.join();
  return s;
}

}  // namespace

int main() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vexa-upload-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string data(kFileSize, '\0');
  // The shifted term steps every 8192 bytes, so neighbouring blocks of the file differ.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 13));
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a run opens it.
  std::ofstream(dir / "job.zip", std::ios::binary).write(data.data(), data.size());

  CPrintServerOptions options;
  options.port = 0;
  options.dataFolder = dir / "data";
  CPrintServer server(CServerFixture{}, options);
  if (!server.Start()) {
    std::fprintf(stderr, "cannot start the simulator\n");
    return 1;
  }
  CVexaUserClient client;
  if (!client.Connect(platform::LoopbackAddress(server.GetPort()), 16)) return 1;

  double upload = 1e9, plain = 1e9, floor = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    std::ifstream file(dir / "job.zip", std::ios::binary);
    const auto start = std::chrono::steady_clock::now();
    if (!client.UploadFile(file, u"job.zip", GetNullProgress())) {
      std::fprintf(stderr, "upload failed\n");
      return 1;
    }
    upload = std::min(upload, Seconds(start));
    // The folder is emptied between runs, after the upload's time has been taken, so the cleaning
    // is not measured.
    std::filesystem::remove_all(dir / "data");
    std::filesystem::create_directories(dir / "data");
    plain = std::min(plain, PlainStream(data));
    floor = std::min(floor, StopAndWait(data));
  }
  std::printf("upload 50 MB, best of %d:\n", kRuns);
  std::printf("  client to simulator   %8.1f MB/s\n", MBps(upload));
  std::printf("  plain TCP stream      %8.1f MB/s\n", MBps(plain));
  std::printf("  stop-and-wait floor   %8.1f MB/s\n", MBps(floor));

  CGlobaloption options2;
  int queries = 0;
  const auto start = std::chrono::steady_clock::now();
  // The last query may end after the full second, so the rate below divides by the time really
  // spent.
  while (Seconds(start) < 1.0) {
    if (!client.QueryGlobalOptions(options2, GetNullProgress())) return 1;
    ++queries;
  }
  std::printf("  QueryGlobalOptions    %8.0f round trips/s\n", queries / Seconds(start));
  // The goal is set against the stop-and-wait loop, not the plain stream: 400 MB/s beside a floor
  // of 500 gives 0.80 and just meets it.
  std::printf("bench upload: ratio %.2f (goal >= 0.8)\n", MBps(upload) / MBps(floor));
  std::filesystem::remove_all(dir);
  return 0;
}
