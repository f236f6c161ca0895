#pragma once
// Records what the pipe server's job handlers were given, for tests. The
// handlers run on the server's worker thread and the test reads on its own,
// so every access takes the lock.
//
//   JobRecorder recorder;
//   recorder.Bind(daemon);                       // before daemon.Start
//   ... a whole job over the pipe ...
//   ASSERT_EQ(recorder.Calls(), 1);
//   EXPECT_TRUE(recorder.Last().failure.empty());
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "intake/PrintJob.h"
#include "intake/VexaPrintDaemon.h"
#include "records/JobTicket.h"

class JobRecorder {
 public:
  // One job as the end-of-document handler saw it.
  struct Ended {
    CJobTicket ticket;
    std::u16string path;
    std::string failure;
  };

  // The start and end handlers and the user name ("alice").
  void Bind(CVexaPrintDaemon& daemon) {
    daemon.m_startDoc = MakeDelegate(this, &JobRecorder::OnStartDoc);
    daemon.m_endDoc = MakeDelegate(this, &JobRecorder::OnEndDoc);
    daemon.m_getUsername = MakeDelegate(this, &JobRecorder::User);
  }
  // What the start-of-document handler answers (0 refuses the job).
  void SetStartAnswer(int answer) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_startAnswer = answer;
  }

  int Calls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_ended.size());
  }
  // The latest ended job; an empty one before any.
  Ended Last() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ended.empty() ? Ended{} : m_ended.back();
  }
  std::vector<Ended> EndedJobs() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ended;
  }
  // Document names as the start-of-document handler got them.
  std::vector<std::u16string> StartedNames() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_started;
  }

  int OnStartDoc(CPrintJob& job) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_started.push_back(job.GetTicket().DocName);
    return m_startAnswer;
  }
  EndDocAnswer OnEndDoc(CPrintJob& job) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ended.push_back({job.GetTicket(), job.GetPackagePath(), job.GetFailure()});
    return EndDocAnswer::Uploaded();
  }
  std::optional<std::u16string> User() { return std::u16string(u"alice"); }

 private:
  std::mutex m_lock;
  int m_startAnswer = 1;
  std::vector<std::u16string> m_started;
  std::vector<Ended> m_ended;
};
