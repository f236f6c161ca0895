// vexa-print-server: the print management server simulator. Runs until
// SIGTERM or SIGINT; prints "listening on HOST:PORT" once it accepts.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/Wait.h"
#include "tools/server/PrintServer.h"

namespace {

// Set by the signal handler and polled by main every 50 ms, so the actual shutdown, with its locks
// and joins, runs outside the handler.
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

const char kUsage[] =
    "usage: vexa-print-server --fixture FILE --data DIR [options]\n"
    "\n"
    "A print management server simulator for tests and demonstrations: serves the\n"
    "session and file-transfer commands on a TCP port, with the users, options, print\n"
    "points, prices, jobs, flows, statistics and upgrade package of an XML fixture;\n"
    "uploads are stored in DIR. Stops on SIGTERM or SIGINT.\n"
    "\n"
    "  --fixture FILE        seed state (XML); required\n"
    "  --data DIR            folder for uploaded files; required\n"
    "  --host ADDR           address to listen on (default 127.0.0.1)\n"
    "  --port N              port (default 10035; 0 picks a free one)\n"
    "  --journal FILE        append one line per command received\n"
    "  --language ID         language of password digests, hex (default 0804)\n"
    "misbehaviour, for tests:\n"
    "  --delay CODE=MS       answer command CODE only after MS milliseconds\n"
    "  --silent CODE         never answer command CODE\n"
    "  --bad-crc CODE        answer command CODE with a damaged header checksum\n"
    "  --overlong CODE       answer command CODE with a header claiming a body past the client's bound\n"
    "  --cache-hit N         CacheHit offered for uploads (default 65536)\n"
    "  --no-session          open transfers with SessionId 0\n"
    "  --refuse-upload       answer upload opens with StatusCode 1\n"
    "  --close-after-chunks N  drop the connection instead of chunk exchange N+1\n"
    "  --drop-after-upload N   store the first N uploads whole, then drop the connection\n"
    "                          instead of answering their last chunk\n"
    "  --oversized-chunk     download chunks claim more bytes than they carry\n"
    "  --announce-size N     downloads announce N bytes whatever they send\n"
    "  --help                this text\n";

// The whole text has to be a number: "12x" stops at the x and fails, and so does an empty string.
// With base 16, "0804" gives 2052.
bool ParseNumber(const std::string& text, unsigned long& out, int base = 10) {
  char* end = nullptr;
  out = std::strtoul(text.c_str(), &end, base);
  return !text.empty() && end && *end == '\0';
}

}  // namespace

// Returns 0 after --help or a stop by signal, 1 when the fixture can't be read or the server can't
// start, and 2 for a bad command line.
int main(int argc, char** argv) {
  CPrintServerOptions options;
  std::filesystem::path fixturePath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and moves i past it. As the last argument it returns false, the
    // chain of conditions fails, and the option ends in the error branch. Each branch compares the
    // name first, so a value is consumed only by its own option.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    unsigned long n = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--fixture" && value(v)) {
      fixturePath = v;
    } else if (arg == "--data" && value(v)) {
      options.dataFolder = v;
    } else if (arg == "--host" && value(v)) {
      options.host = v;
    } else if (arg == "--port" && value(v) && ParseNumber(v, n) && n <= 65535) {
      options.port = static_cast<uint16_t>(n);
    } else if (arg == "--journal" && value(v)) {
      options.journal = v;
    } else if (arg == "--language" && value(v) && ParseNumber(v, n, 16)) {
      options.language = static_cast<uint16_t>(n);
    } else if (arg == "--delay" && value(v) && v.find('=') != std::string::npos) {
      unsigned long code = 0, ms = 0;
      // Split at the first equals sign: "1025=500" delays the replies to command 1025 by half a
      // second. For a code given twice the later delay holds.
      if (!ParseNumber(v.substr(0, v.find('=')), code) || !ParseNumber(v.substr(v.find('=') + 1), ms)) {
        std::fprintf(stderr, "vexa-print-server: bad --delay %s\n", v.c_str());
        return 2;
      }
      options.delayMs[static_cast<uint32_t>(code)] = static_cast<uint32_t>(ms);
    } else if (arg == "--silent" && value(v) && ParseNumber(v, n)) {
      // Repeating the option adds a code, as it does for --bad-crc and --overlong.
      options.silent.push_back(static_cast<uint32_t>(n));
    } else if (arg == "--bad-crc" && value(v) && ParseNumber(v, n)) {
      options.badCrc.push_back(static_cast<uint32_t>(n));
    } else if (arg == "--overlong" && value(v) && ParseNumber(v, n)) {
      options.overlong.push_back(static_cast<uint32_t>(n));
    } else if (arg == "--cache-hit" && value(v) && ParseNumber(v, n)) {
      options.cacheHit = static_cast<uint32_t>(n);
    } else if (arg == "--no-session") {
      options.noSession = true;
    } else if (arg == "--refuse-upload") {
      options.refuseUpload = true;
    } else if (arg == "--close-after-chunks" && value(v) && ParseNumber(v, n)) {
      // 0 drops the connection at its first chunk; without the option the value stays -1 and there
      // is no limit.
      options.closeAfterChunks = static_cast<int>(n);
    } else if (arg == "--drop-after-upload" && value(v) && ParseNumber(v, n)) {
      options.dropAfterUploads = static_cast<int>(n);
    } else if (arg == "--oversized-chunk") {
      options.oversizedChunk = true;
    } else if (arg == "--announce-size" && value(v) && ParseNumber(v, n)) {
      // 0 is a real value here and announces an empty file; the default of -1 announces the true
      // size.
      options.announceSize = static_cast<int64_t>(n);
    } else {
      // Also reached when a known option has a missing or unusable value, such as --port 70000.
      // arg still holds the option's name, so the message names it rather than the value.
      std::fprintf(stderr, "vexa-print-server: unknown or incomplete option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (fixturePath.empty() || options.dataFolder.empty()) {
    std::fprintf(stderr, "vexa-print-server: --fixture and --data are required\n%s", kUsage);
    return 2;
  }
  CServerFixture fixture;
  if (!LoadFixture(fixturePath, fixture)) {
    std::fprintf(stderr, "vexa-print-server: cannot read fixture %s\n", fixturePath.c_str());
    return 1;
  }
  // "fx/seed.xml" makes a package "a.bin" resolve to "fx/a.bin". A bare file name gives an empty
  // folder, and packages are then looked up from the working directory.
  options.fixtureFolder = fixturePath.parent_path();
  // Installed before Start, so a signal that arrives during start-up still leads to an orderly
  // stop.
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  // Writing to a connection the client has closed would otherwise end the process; ignored, it
  // becomes a failed write that ends that connection alone.
  std::signal(SIGPIPE, SIG_IGN);
  // The options are copied, not moved, because the messages below still print the host.
  CPrintServer server(std::move(fixture), options);
  if (!server.Start()) {
    std::fprintf(stderr, "vexa-print-server: cannot listen on %s:%u\n", options.host.c_str(), options.port);
    return 1;
  }
  // The port is asked of the server, since --port 0 leaves the choice to the system.
  std::printf("listening on %s:%u\n", options.host.c_str(), server.GetPort());
  // Output to a pipe is buffered, and a test waiting for this line would not see it without the
  // flush.
  std::fflush(stdout);
  while (!g_stop) platform::SleepMs(50);
  // Returns once the accept thread and all workers have been joined, so none of them outlives the
  // server object.
  server.Stop();
  return 0;
}
