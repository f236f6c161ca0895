#pragma once
// Shared by the filter tests: scratch folders, running a command with extra
// environment, making documents with the system's own tools, and decoding
// the PNG pages the pipe server received.
#include <png.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tools_test {

class ScratchFolder {
 public:
  explicit ScratchFolder(const char* prefix = "/tmp/vexa-tools-XXXXXX") {
    std::vector<char> pattern(prefix, prefix + std::strlen(prefix) + 1);
    m_path = ::mkdtemp(pattern.data());
    std::filesystem::permissions(m_path, std::filesystem::perms(0755));
  }
  ~ScratchFolder() { std::filesystem::remove_all(m_path); }
  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts argv with extra environment entries; its pid, or -1.
inline pid_t Spawn(const std::vector<std::string>& argv, const Environment& env = {},
                   const std::string& stdoutPath = "/dev/null", const std::string& stderrPath = "/dev/null") {
  std::fflush(nullptr);  // or the child's exit would write our buffered output again
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    if (!std::freopen(stdoutPath.c_str(), "w", stdout) || !std::freopen(stderrPath.c_str(), "w", stderr)) ::_exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// The raw wait status of a child, or -1.
inline int WaitStatus(pid_t pid) {
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid ? status : -1;
}

// Runs argv with extra environment entries; returns the exit status (-1 on a signal).
inline int Run(const std::vector<std::string>& argv, const Environment& env = {},
               const std::string& stdoutPath = "/dev/null", const std::string& stderrPath = "/dev/null") {
  const int status = WaitStatus(Spawn(argv, env, stdoutPath, stderrPath));
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Regular files anywhere below folder.
inline size_t FilesBelow(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) n += e.is_regular_file();
  return n;
}

// The filter sends a job to its owner's daemon: the tests' daemons run as
// the test's own user, so jobs are that user's.
inline std::string CurrentUserName() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw ? pw->pw_name : std::to_string(::geteuid());
}

inline void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A PDF of the given number of pages, each with a red block and a caption.
inline bool MakePdf(const std::string& path, int pages) {
  const std::string ps = path + ".ps";
  WriteFile(ps, "%!PS\n/Helvetica findfont 24 scalefont setfont\n1 1 " + std::to_string(pages) +
                    " { /n exch def 1 0 0 setrgbcolor 72 500 200 100 rectfill 0 0 0 setrgbcolor"
                    " 72 700 moveto (Page ) show n 3 string cvs show showpage } for\n");
  return Run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sOutputFile=" + path, ps}) == 0;
}

struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;
  std::vector<uint8_t> pixels;  // decoded as stored (grey or RGB)
};

inline bool Decode(const std::vector<uint8_t>& png, Picture& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
  out.width = image.width;
  out.height = image.height;
  out.format = image.format;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
}

// The centre of the dark pixels as fractions of the page, to tell which way
// the content stands.
inline std::pair<double, double> InkCentre(const Picture& p) {
  const uint32_t channels = p.format == PNG_FORMAT_GRAY ? 1 : 3;
  double sx = 0, sy = 0, n = 0;
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x)
      if (p.pixels[(static_cast<size_t>(y) * p.width + x) * channels] < 128) {
        sx += x;
        sy += y;
        ++n;
      }
  return n == 0 ? std::pair{-1.0, -1.0} : std::pair{sx / n / p.width, sy / n / p.height};
}

}  // namespace tools_test
