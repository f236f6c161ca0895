/*
 * Runs the crash program as a child process in a fresh scratch folder and examines what its crash
 * handler leaves behind. The fixture prepares the folder and Run supplies the arguments and
 * environment, while a test chooses the mode and, where needed, the account or tracing. After a
 * crash the XML report is searched by node path and the binary dump goes through
 * ExpectWellFormedDump. The tracer test expects the opposite: neither file may exist.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ChildProcess.h"
#include "MiniDumpChecker.h"
#include "diagnostics/CrashCollector.h"
#include "platform/ScratchFolder.h"
#include "serialization/Strings.h"
#include "serialization/XmlDocument.h"

namespace fs = std::filesystem;

namespace {

constexpr int kChildTimeoutMs = 60000;

// A scratch folder with a copy of the crash program in a bin/ folder that
// any user may enter, and a data/ folder standing for $XDG_DATA_HOME.
class CrashReporter : public ::testing::Test {
 protected:
  void SetUp() override {
    // In /tmp whatever TMPDIR says: the account "nobody" must reach it.
    ASSERT_TRUE(m_folder.Create("/tmp", "vexa-crash"));
    m_root = m_folder.Path();
    // Others need read and execute permission here, because one test runs the program as a
    // different user who must pass through this folder.
    fs::permissions(m_root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(m_root / "bin");
    fs::create_directory(m_root / "data");
    // Each test gets its own copy under a fixed name, so the dump beside it has a predictable path
    // and no files remain from another test.
    fs::copy_file(VEXA_CRASH_PROGRAM, Program());
  }
  fs::path Program() const { return m_root / "bin" / "crash_program"; }
  fs::path Data() const { return m_root / "data"; }

  // The arguments and environment in options are always replaced; only the account and tracing
  // settings of the caller take effect.
  ChildResult Run(const std::string& mode, ChildOptions options = {}) {
    options.args = {Program().string(), mode};
    // The sanitizer's own fault report follows ours: keep it short.
    options.environment = {"XDG_DATA_HOME=" + Data().string(), "PATH=/usr/bin:/bin",
                           "ASAN_OPTIONS=symbolize=0:detect_leaks=0", "UBSAN_OPTIONS=print_stacktrace=0"};
    return RunChild(options, kChildTimeoutMs);
  }

  platform::ScratchFolder m_folder;
  fs::path m_root;
};

// An absent node gives a marker text instead of a null dereference, so a comparison with an
// expected value fails and shows what was missing.
std::u16string Text(XMLNode* node) { return node ? node->GetText() : u"<missing>"; }

// Every child element of parent named name.
std::vector<XMLNode*> Children(XMLNode* parent, std::u16string_view name) {
  // Looks at direct children only and keeps document order. A null parent gives an empty list, so
  // the result of SelectNode can be passed in unchecked.
  std::vector<XMLNode*> found;
  if (!parent) return found;
  for (const auto& child : parent->GetChildren()) {
    if (child->GetName() == name) found.push_back(child.get());
  }
  return found;
}

enum class Lines { kNamed, kAbsent };

// The frame of function in module. With line information it names the
// source line; without, it names no file and line 0 rather than a wrong one.
bool AnyFrameNames(XMLDocument& report, const std::string& function, const std::string& module,
                   Lines lines = Lines::kNamed) {
  for (XMLNode* frame : Children(report.SelectNode(u"VexaPrint\\Callstack"), u"StackFrame")) {
    // The function is matched as a substring, so a symbol that also carries a parameter list is
    // still found, whereas the module must match exactly.
    const std::string symbol = Utf16ToUtf8(Text(frame->FindChild(u"Symbol")));
    if (symbol.find(function) == std::string::npos || Utf16ToUtf8(Text(frame->FindChild(u"Module"))) != module)
      continue;
    const std::string file = Utf16ToUtf8(Text(frame->FindChild(u"FileName")));
    if (lines == Lines::kNamed) {
      EXPECT_NE(file.find("CrashProgram.cpp"), std::string::npos) << file;
      EXPECT_NE(Text(frame->FindChild(u"LineNumber")), u"0");
    } else {
      EXPECT_EQ(file.find("CrashProgram.cpp"), std::string::npos) << file;
      EXPECT_EQ(Text(frame->FindChild(u"LineNumber")), u"0");
    }
    // The first matching frame decides. A wrong file or line has been recorded as a failure by
    // then, yet the result is still true because the frame was found.
    return true;
  }
  return false;
}

// A failing ASSERT leaves only this helper, not the test that called it, so callers check that
// threads is not empty before they index it.
void ExpectWellFormedDump(const fs::path& path, MiniDumpSummary& summary) {
  const std::vector<uint8_t> bytes = ReadWholeFile(path.string());
  ASSERT_FALSE(bytes.empty()) << path;
  // An empty string means the dump was accepted; otherwise the text names the first problem and
  // appears in the failure message.
  EXPECT_EQ(CheckMiniDump(bytes, summary), "");
  EXPECT_EQ(summary.architecture, 9);  // x86-64
  EXPECT_FALSE(summary.threads.empty());
  EXPECT_GT(summary.memoryRanges, 0u);
}

}  // namespace

TEST_F(CrashReporter, NullDereferenceLeavesDumpAndReportBesideTheProgram) {
  const ChildResult child = Run("null");
  ASSERT_TRUE(child.started);
  ASSERT_FALSE(child.timedOut);
  // Both a death by signal and a non-zero exit pass, since a sanitizer may end the process with an
  // exit code of its own. Only a normal exit with 0 is refused.
  EXPECT_FALSE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << "the crash must still end the process";

  const fs::path dump = m_root / "bin" / "crash_program.dmp";
  const fs::path xml = m_root / "bin" / "crash_program.dmp.xml";
  XMLDocument report;
  ASSERT_TRUE(report.Load(xml)) << xml;
  ASSERT_NE(report.GetRootElement(), nullptr);
  EXPECT_EQ(report.GetRootElement()->GetName(), u"VexaPrint");

  // The record holds two elements of the same name, first the hexadecimal code and then its
  // symbolic name, so the count is asserted before either is indexed.
  const std::vector<XMLNode*> codes = Children(report.SelectNode(u"VexaPrint\\Exception\\ExceptionRecord"),
                                               u"ExceptionCode");
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0]->GetText(), u"c0000005");
  EXPECT_EQ(codes[1]->GetText(), u"EXCEPTION_ACCESS_VIOLATION");
  EXPECT_TRUE(AnyFrameNames(report, "CrashWithNullPointer", "crash_program"));
  // The child inherits our nice value; a test run under nice must not read as a wrong class.
  errno = 0;
  // A nice value of -1 is legitimate and is also the error return, so only errno, cleared
  // beforehand, tells the two apart.
  const int nice = getpriority(PRIO_PROCESS, 0);
  EXPECT_EQ(Utf16ToUtf8(Text(report.SelectNode(u"VexaPrint\\Process\\ProcessClass"))),
            diagnostics::PriorityClassName(errno == 0 ? nice : 0, false));
  EXPECT_EQ(Text(report.SelectNode(u"VexaPrint\\Process\\FullPath")), Utf8ToUtf16(Program().string()));
  EXPECT_FALSE(Children(report.SelectNode(u"VexaPrint\\Processors"), u"Processor").empty());
  EXPECT_FALSE(Text(report.SelectNode(u"VexaPrint\\Platform\\OS\\Caption")).empty());
  bool programListed = false;
  for (XMLNode* module : Children(report.SelectNode(u"VexaPrint\\Modules"), u"Module"))
    programListed |= Text(module->FindChild(u"FullPath")) == Utf8ToUtf16(Program().string());
  EXPECT_TRUE(programListed);

  MiniDumpSummary summary;
  ExpectWellFormedDump(dump, summary);
  EXPECT_EQ(summary.platformId, 0x8201u);
  // Entry 0 is expected to be the faulting thread, so its registers and stack are the ones that
  // must be filled in.
  ASSERT_FALSE(summary.threads.empty());
  EXPECT_NE(summary.threads[0].contextFlags, 0u);
  EXPECT_NE(summary.threads[0].rip, 0u);
  // The stack bytes start at or just below the faulting stack pointer.
  EXPECT_LE(summary.threads[0].stackStart, summary.threads[0].rsp);
  EXPECT_GT(summary.threads[0].stackSize, 0u);
  bool moduleListed = false;
  for (const std::string& name : summary.modules) moduleListed |= name == Program().string();
  EXPECT_TRUE(moduleListed);
}

TEST_F(CrashReporter, CrashOnSecondThreadReportsThatThread) {
  const ChildResult child = Run("thread");
  ASSERT_FALSE(child.timedOut);
  const size_t at = child.output.find("tid=");
  ASSERT_NE(at, std::string::npos) << child.output;
  // The program flushes this line before it faults. For "tid=4711" followed by a newline, the text
  // after the first four characters is parsed and stoul stops at the newline.
  const uint32_t tid = static_cast<uint32_t>(std::stoul(child.output.substr(at + 4)));
  EXPECT_NE(tid, 0u);

  XMLDocument report;
  ASSERT_TRUE(report.Load(m_root / "bin" / "crash_program.dmp.xml"));
  const std::vector<XMLNode*> threads = Children(report.SelectNode(u"VexaPrint\\Threads"), u"Thread");
  ASSERT_FALSE(threads.empty());
  EXPECT_EQ(Text(threads[0]->FindChild(u"ThreadId")), Utf8ToUtf16(std::to_string(tid)));
  EXPECT_NE(Text(threads[0]->SelectNode(u"Context\\Rip")), u"0");
  // This function is the caller of the one that faults, so finding it shows that the stack was
  // walked past the top frame.
  EXPECT_TRUE(AnyFrameNames(report, "CrashOnWorkerThread", "crash_program"));

  MiniDumpSummary summary;
  ExpectWellFormedDump(m_root / "bin" / "crash_program.dmp", summary);
  ASSERT_FALSE(summary.threads.empty());
  EXPECT_EQ(summary.threads[0].id, tid);
  EXPECT_NE(summary.threads[0].contextFlags, 0u);
}

TEST_F(CrashReporter, WithoutLineInformationTheStackStillNamesFunctionAndModule) {
  // As an optimised program without debug information is shipped.
  fs::copy_file(VEXA_CRASH_PROGRAM_NO_LINES, Program(), fs::copy_options::overwrite_existing);
  const ChildResult child = Run("null");
  ASSERT_TRUE(child.started);
  ASSERT_FALSE(child.timedOut);
  XMLDocument report;
  ASSERT_TRUE(report.Load(m_root / "bin" / "crash_program.dmp.xml"));
  EXPECT_TRUE(AnyFrameNames(report, "CrashWithNullPointer", "crash_program", Lines::kAbsent));
  MiniDumpSummary summary;
  ExpectWellFormedDump(m_root / "bin" / "crash_program.dmp", summary);
}

// Changing the owner of a folder and switching the child to another account both need privileges,
// so this test has to run as root.
TEST_F(CrashReporter, ReadOnlyProgramFolderPutsBothFilesInTheDataFolder) {
  // As root every folder is writable; an ordinary account sees bin/ read-only.
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  fs::permissions(m_root / "bin", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  // The child creates its output folder below data/ under the other account, which must therefore
  // own it.
  ASSERT_EQ(chown(Data().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ChildOptions options;
  options.asUser = true;
  options.uid = nobody->pw_uid;
  options.gid = nobody->pw_gid;
  const ChildResult child = Run("null", options);
  ASSERT_FALSE(child.timedOut);
  // RunChild's child exits with 120, 121 or 127 when it fails before the program starts, so such a
  // status means no crash was ever attempted.
  ASSERT_FALSE(WIFEXITED(child.status) && WEXITSTATUS(child.status) >= 120) << "child could not start";

  EXPECT_FALSE(fs::exists(m_root / "bin" / "crash_program.dmp"));
  EXPECT_FALSE(fs::exists(m_root / "bin" / "crash_program.dmp.xml"));
  const fs::path folder = Data() / "VexaPrint";
  XMLDocument report;
  EXPECT_TRUE(report.Load(folder / "crash_program.dmp.xml"));
  MiniDumpSummary summary;
  ExpectWellFormedDump(folder / "crash_program.dmp", summary);
  // The folder must be closed to everyone but its owner, and the comparison is exact, so any extra
  // permission bit fails.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
}

TEST_F(CrashReporter, UnderATracerNoHandlerIsInstalled) {
  ChildOptions options;
  options.traced = true;
  EXPECT_NE(Run("installed", options).output.find("installed=0"), std::string::npos);
  // The untraced run is the control: it shows that the missing handler above comes from the tracer
  // and not from the setup.
  EXPECT_NE(Run("installed").output.find("installed=1"), std::string::npos);

  // RunChild passes the fault signal on to the traced child, so the crash still ends it and only
  // the files are absent.
  const ChildResult crashed = Run("null", options);
  ASSERT_FALSE(crashed.timedOut);
  EXPECT_FALSE(fs::exists(m_root / "bin" / "crash_program.dmp.xml"));
  EXPECT_FALSE(fs::exists(m_root / "bin" / "crash_program.dmp"));
}
