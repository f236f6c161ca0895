#pragma once
// What the account and document tests share: the server simulator started
// from its own fixture with a few changes and a logged-in client, and a
// watcher that answers every dialog the code under test shows.
//
//   CLoggedInServer server({{"<GlobalOptions>", "<GlobalOptions><LocalAuthen>1</LocalAuthen>"}});
//   ASSERT_TRUE(server.Start());
//   CDialogAnswers answers([](QWidget* w) { ... click a button ... });
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "grid/ValueConverters.h"
#include "ui/ResourceConverterTexts.h"
#include "platform/TcpSocket.h"
#include "protocol/MessagePump.h"
#include "protocol/ResponseCodes.h"
#include "protocol/VexaUserClient.h"
#include "resources/LanguagePack.h"
#include "tests/protocol/ServerProcess.h"
#include "ui/MessagePumpHook.h"

inline std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The simulator's fixture with each (from, to) replaced once, in order;
// each job's package is "job-<JobID>.zip" beside it.
inline std::string EditedFixture(const std::vector<std::pair<std::string, std::string>>& edits) {
  std::string text = ReadTextFile(VEXA_SERVER_FIXTURE);
  for (const auto& [from, to] : edits) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  // Every seeded job's package, each its own, beside the edited fixture.
  const std::string prefix = "<Package>packages/job-";
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
    text.erase(at + 9, 9);  // "packages/"
  }
  return text;
}

// Built-in texts, the converters, and the interface's message pump while a
// command waits for the server.
class CServerInterfaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SelectBuiltinResources();
    RegisterValueConverters(ResourceConverterTexts());
    InstallInterfaceMessagePump();
  }
  static void TearDownTestSuite() { SetThreadMessagePump(nullptr); }
};

class CLoggedInServer {
 public:
  explicit CLoggedInServer(const std::vector<std::pair<std::string, std::string>>& edits = {})
      : server({}, EditedFixture(edits)) {}
  bool Start() {
    if (!server.Start() || !client.Connect(platform::LoopbackAddress(server.Port()), 16)) return false;
    return client.Login(CVexaUserClient::MakeLoginRequest(4, u"zhangwei", u"secret"), user).Status() == response::kUserinfo;
  }
  CServerProcess server;
  CVexaUserClient client;
  CUserinfo user;
};

// Answers each dialog (a message box or a dialog of the program) as it
// shows, and remembers the message boxes' texts.
class CDialogAnswers final : public QObject {
 public:
  explicit CDialogAnswers(std::function<void(QWidget*)> answer) : m_answer(std::move(answer)) {
    qApp->installEventFilter(this);
  }
  ~CDialogAnswers() override { qApp->removeEventFilter(this); }
  std::vector<QString> messages;
  int dialogs = 0;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show && object->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(object);
      if (auto* box = qobject_cast<QMessageBox*>(widget)) messages.push_back(box->text());
      if (qobject_cast<QDialog*>(widget) && widget->isModal()) {
        ++dialogs;
        QPointer<QWidget> target(widget);
        QTimer::singleShot(0, this, [this, target] {
          if (target) m_answer(target);
        });
      }
    }
    return false;
  }

 private:
  std::function<void(QWidget*)> m_answer;
};

// Presses a message box's button.
inline void Press(QWidget* widget, QMessageBox::StandardButton button, bool tick = false) {
  auto* box = qobject_cast<QMessageBox*>(widget);
  if (!box) return;
  if (tick && box->checkBox()) box->checkBox()->setChecked(true);
  if (QAbstractButton* b = box->button(button)) b->click();
}
