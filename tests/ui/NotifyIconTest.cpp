// The tray icon: the order of its mouse events (the double-click rule),
// balloons on every assignment, field lengths, and the no-tray notice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QCoreApplication>

#include "resources/LanguagePack.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/Wait.h"
#include "tests/ui/NotificationService.h"
#include "ui/DesktopNotifications.h"
#include "ui/NotifyIcon.h"

namespace {

using Code = CNotifyIcon::TrayCode;

// Turns the icon's events into lines of text in the order they are raised, so a test can compare a
// whole sequence at once.
class CRecorder {
 public:
  // The delegates point at this recorder, so the icon must not raise events after the recorder is
  // gone.
  explicit CRecorder(CNotifyIcon& icon) {
    icon.MouseDown.Add(MakeDelegate(this, &CRecorder::OnMouseDown));
    icon.MouseUp.Add(MakeDelegate(this, &CRecorder::OnMouseUp));
    icon.MouseClick.Add(MakeDelegate(this, &CRecorder::OnMouseClick));
    icon.Click.Add(MakeDelegate(this, &CRecorder::OnClick));
    icon.DoubleClick.Add(MakeDelegate(this, &CRecorder::OnDoubleClick));
    icon.MouseDoubleClick.Add(MakeDelegate(this, &CRecorder::OnMouseDoubleClick));
    icon.BalloonTipClicked.Add(MakeDelegate(this, &CRecorder::OnBalloonClicked));
    icon.TrayUnavailable.Add(MakeDelegate(this, &CRecorder::OnTrayUnavailable));
  }
  int OnMouseDown(void*, CEventArgs* a) { return Note("down", a); }
  int OnMouseUp(void*, CEventArgs* a) { return Note("up", a); }
  int OnMouseClick(void*, CEventArgs* a) { return Note("mouseclick", a); }
  int OnClick(void*, CEventArgs* a) { return Note("click", a); }
  int OnDoubleClick(void*, CEventArgs* a) { return Note("dblclick", a); }
  int OnMouseDoubleClick(void*, CEventArgs* a) { return Note("mousedblclick", a); }
  // Passes no arguments on, so the line is the bare word without button and click count.
  int OnBalloonClicked(void*, CEventArgs*) { return Note("balloonclicked", nullptr); }
  int OnTrayUnavailable(void*, CEventArgs*) { return Note("notray", nullptr); }

  std::vector<std::string> events;

 private:
  int Note(const char* what, CEventArgs* args) {
    std::string line = what;
    // The cast gives null both for a null argument and for arguments of another type, and the line
    // then stays bare. A left press with Button 1 and Clicks 1 becomes "down 1/1".
    if (auto* mouse = dynamic_cast<CNotifyMouseEventArgs*>(args)) {
      line += " " + std::to_string(mouse->Button) + "/" + std::to_string(mouse->Clicks);
    }
    events.push_back(line);
    return 0;
  }
};

// Feeds tray codes straight into the icon, so neither a tray nor a real mouse is needed. A plain
// release raises up, click and mouseclick, in that order. A double-click code raises dblclick,
// mousedblclick and down with a count of 2, and the release after it reports "up" with a count of
// 1 and nothing more.
TEST(NotifyIcon, MouseSequencesRaiseTheirEvents) {
  struct Step {
    Code code;
    int button;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> events;
  } cases[] = {
      {"left click", {{Code::kButtonDown, 1}, {Code::kButtonUp, 1}}, {"down 1/1", "up 1/1", "click 1/1", "mouseclick 1/1"}},
      {"right click", {{Code::kButtonDown, 2}, {Code::kButtonUp, 2}}, {"down 2/1", "up 2/1", "click 2/1", "mouseclick 2/1"}},
      // The release that ends a double click is no click.
      {"double click",
       {{Code::kButtonDown, 1}, {Code::kButtonUp, 1}, {Code::kDoubleClick, 1}, {Code::kButtonUp, 1}},
       {"down 1/1", "up 1/1", "click 1/1", "mouseclick 1/1", "dblclick 1/2", "mousedblclick 1/2", "down 1/2", "up 1/1"}},
      {"click after a double click",
       {{Code::kDoubleClick, 16}, {Code::kButtonUp, 16}, {Code::kButtonDown, 16}, {Code::kButtonUp, 16}},
       {"dblclick 16/2", "mousedblclick 16/2", "down 16/2", "up 16/1", "down 16/1", "up 16/1", "click 16/1",
        "mouseclick 16/1"}},
      {"balloon clicked", {{Code::kBalloonClicked, 0}}, {"balloonclicked"}},
  };
  for (const Case& c : cases) {
    // A new icon for each case, because the icon remembers a double click until the next release.
    // The "click after a double click" row shows that this release clears it: the following press
    // and release click normally again.
    CNotifyIcon icon;
    CRecorder recorder(icon);
    for (const Step& s : c.steps) icon.HandleTrayMessage(s.code, s.button);
    EXPECT_EQ(recorder.events, c.events) << c.what;
  }
}

// There are two ways to change a balloon field. The Set methods store the value and show a
// balloon; assigning through BalloonTipTitle(), BalloonTipText() or BalloonTipIcon() just stores
// it.
TEST(NotifyIcon, EveryBalloonAssignmentShowsABalloonAndStoredAccessShowsNone) {
  SelectBuiltinResources();
  CNotifyIcon icon;
  icon.SetVisible(true);
  icon.SetBalloonTipTitle(QStringLiteral("title"));
  icon.SetBalloonTipText(QStringLiteral("text"));
  icon.SetBalloonTipIcon(CNotifyIcon::kIconInfo);
  EXPECT_EQ(icon.GetBalloonCount(), 3);
  // The third setter changed just the icon, yet its balloon still has the title and text: a
  // balloon is built from all the stored fields.
  EXPECT_EQ(icon.GetShownTitle(), QStringLiteral("title"));
  EXPECT_EQ(icon.GetShownText(), QStringLiteral("text"));
  icon.SetBalloonTipText(QStringLiteral("text"));  // unchanged, shown again
  EXPECT_EQ(icon.GetBalloonCount(), 4);

  icon.BalloonTipTitle() = QStringLiteral("quiet");
  icon.BalloonTipText() = QStringLiteral("quiet text");
  icon.BalloonTipIcon() = CNotifyIcon::kIconWarning;
  // Three quiet assignments later the count is still 4.
  EXPECT_EQ(icon.GetBalloonCount(), 4);
  EXPECT_EQ(icon.BalloonTipTitle(), QStringLiteral("quiet"));
  // The next balloon carries what was stored quietly.
  icon.SetBalloonTipIcon(CNotifyIcon::kIconError);
  EXPECT_EQ(icon.GetShownTitle(), QStringLiteral("quiet"));
  EXPECT_EQ(icon.GetShownText(), QStringLiteral("quiet text"));
}

TEST(NotifyIcon, TextsAreCutAtTheirFieldLengths) {
  CNotifyIcon icon;
  struct Case {
    int length;
    // The limits are 128 characters for the tip, 64 for the title and 256 for the text. The rows
    // sit on each limit and one past it: a length of 65 gives 65, 64, 65, and a length of 257
    // gives 128, 64, 256.
    int tip, title, text;
  } cases[] = {
      {64, 64, 64, 64}, {65, 65, 64, 65}, {128, 128, 64, 128}, {129, 128, 64, 129}, {256, 128, 64, 256}, {257, 128, 64, 256},
  };
  for (const Case& c : cases) {
    const QString s(c.length, QLatin1Char('x'));
    icon.SetText(s);
    // Stored quietly, so the title has to be cut by the time the text's balloon shows it on the
    // next line. The icon is not made visible here; the shown fields are recorded all the same.
    icon.BalloonTipTitle() = s;
    icon.SetBalloonTipText(s);
    EXPECT_EQ(icon.GetText().size(), c.tip) << c.length;
    EXPECT_EQ(icon.GetShownTitle().size(), c.title) << c.length;
    EXPECT_EQ(icon.GetShownText().size(), c.text) << c.length;
  }
}

TEST(NotifyIcon, IconIsAddedAgainWhenTheTrayHostReturns) {
  bool available = true;
  // The probe reads the local flag each time it is called, so changing the flag plays the part of
  // the tray host going away and coming back.
  CNotifyIcon icon(nullptr, [&] { return available; });
  CRecorder recorder(icon);
  icon.SetVisible(true);
  EXPECT_EQ(icon.GetAddCount(), 1);
  icon.CheckTrayHost();  // still there: nothing to do
  EXPECT_EQ(icon.GetAddCount(), 1);
  available = false;     // the panel restarts
  // The loss has to be seen by a check of its own. Two checks that both find a host add nothing,
  // as above; the icon is added again when a host is found after one was missing.
  icon.CheckTrayHost();
  available = true;
  icon.CheckTrayHost();
  EXPECT_EQ(icon.GetAddCount(), 2);
  EXPECT_TRUE(recorder.events.empty());  // a tray existed at the start: no notice

  // From here the same loss and return must leave the count at 2, because adding again depends on
  // the icon being meant to be visible.
  icon.SetVisible(false);  // hidden on purpose: a returning host does not show it
  available = false;
  icon.CheckTrayHost();
  available = true;
  icon.CheckTrayHost();
  EXPECT_EQ(icon.GetAddCount(), 2);
}

TEST(NotifyIcon, DesktopWithoutTrayIsReportedOnceAndIdsIncrease) {
  // The offscreen platform has no tray.
  CNotifyIcon icon;
  CRecorder recorder(icon);
  icon.SetVisible(true);
  icon.SetVisible(false);
  icon.SetVisible(true);
  // Shown twice, reported once: hiding the icon does not arm the notice again.
  EXPECT_EQ(recorder.events, std::vector<std::string>{"notray"});
  // IsVisible tells what was asked for, not whether a tray really shows the icon.
  EXPECT_TRUE(icon.IsVisible());
  CNotifyIcon second;
  // Ids grow from one icon to the next even while the first still exists.
  EXPECT_GT(second.GetId(), icon.GetId());
}

TEST(NotifyIcon, ABalloonIsShownForTheDesktopsDefaultTimeNotForEver) {
  // Qt takes a time-out of 0 as "until clicked": every balloon stayed.
  CNotifyIcon icon(nullptr, [] { return true; });
  icon.SetVisible(true);
  icon.SetBalloonTipText(QStringLiteral("logged in"));
  EXPECT_EQ(icon.GetShownTimeout(), CNotifyIcon::kBalloonTimeoutMs);
  EXPECT_GT(icon.GetShownTimeout(), 0);
  // The probe reports a tray, so the balloon goes there and nothing is sent to the desktop's
  // notification service as well.
  EXPECT_EQ(icon.GetDesktopNoticeCount(), 0);
}

TEST(NotifyIcon, WithoutATrayBalloonsReachTheDesktopsNotificationService) {
  CPrivateSessionBus bus;
  ASSERT_TRUE(bus.Start()) << "dbus-daemon could not start";
  CNotificationService service(bus.Address());
  ASSERT_TRUE(service.IsRegistered());
  // The offscreen platform has no tray.
  CNotifyIcon icon(nullptr, {}, QString::fromStdString(bus.Address()));
  icon.SetVisible(true);
  // Title and icon are stored quietly so that setting the text sends the one and only notice so
  // far. With the Set methods there would be three, and the counts below would not match.
  icon.BalloonTipTitle() = QStringLiteral("Vexa");
  icon.BalloonTipIcon() = CNotifyIcon::kIconWarning;
  icon.SetBalloonTipText(QStringLiteral("first"));
  // Service and icon live in the same thread, so the events processed here both deliver the call
  // to the service and bring its reply back. The null check covers the time before the icon has a
  // notification object.
  ASSERT_TRUE(WaitUntil([&] {
    QCoreApplication::processEvents();
    return icon.GetDesktopNotifications() && icon.GetDesktopNotifications()->GetDeliveredCount() == 1;
  }));
  // Sent after the first reply has arrived, because that reply carries the id the second notice
  // has to replace.
  icon.SetBalloonTipText(QStringLiteral("second"));
  ASSERT_TRUE(WaitUntil([&] {
    QCoreApplication::processEvents();
    return icon.GetDesktopNotifications()->GetDeliveredCount() == 2;
  }));
  // Asserted since both elements are read below.
  ASSERT_EQ(service.notices.size(), 2u);
  EXPECT_EQ(service.notices[0].summary, QStringLiteral("Vexa"));
  EXPECT_EQ(service.notices[0].body, QStringLiteral("first"));
  EXPECT_EQ(service.notices[0].icon, QStringLiteral("dialog-warning"));
  EXPECT_EQ(service.notices[0].timeout, -1);  // the service's own time
  EXPECT_EQ(service.notices[0].replaces, 0u);
  // The next notice replaces the one before, as a balloon does.
  EXPECT_EQ(service.notices[1].replaces, 1u);
  EXPECT_EQ(icon.GetDesktopNotifications()->GetFailedCount(), 0);
}

TEST(NotifyIcon, ANoticeWithNoServiceOnTheBusCountsAsFailed) {
  CPrivateSessionBus bus;
  ASSERT_TRUE(bus.Start()) << "dbus-daemon could not start";
  CDesktopNotifications notices(QString::fromStdString(bus.Address()));
  // True means just that the call was sent. With nobody owning the service name, the failure comes
  // back later as an error reply, which is why the count is awaited below.
  EXPECT_TRUE(notices.Notify(QStringLiteral("t"), QStringLiteral("x"), CNotifyIcon::kIconInfo));
  ASSERT_TRUE(WaitUntil([&] {
    QCoreApplication::processEvents();
    return notices.GetFailedCount() == 1;
  }));
  EXPECT_EQ(notices.GetDeliveredCount(), 0);
  bus.Stop();
  CDesktopNotifications nowhere(QStringLiteral("unix:path=/nonexistent/bus"));
  // Without a connection there is nothing to send: Notify returns false and the failure is counted
  // at once, with no events processed in between.
  EXPECT_FALSE(nowhere.Notify(QStringLiteral("t"), QStringLiteral("x"), CNotifyIcon::kIconInfo));
  EXPECT_EQ(nowhere.GetFailedCount(), 1);
}

}  // namespace
