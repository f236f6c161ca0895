/*
 * Delivers synthetic mouse events straight to a widget and records what a grid reports in return.
 * An EventRecorder subscribes to six grid events and appends them to one list in order of arrival.
 * A ValueRecorder supplies the cell values and notes which cells were asked for. Both give the
 * grid delegates bound to their own address, so a recorder must stay where it was built while the
 * grid can still raise events.
 */
#pragma once
// Small helpers shared by the grid's Qt tests: a recorder of the grid's
// events and a value handler that counts what painting asked for.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include "grid/GridViewImpl.h"

namespace gridtest {

struct CellEvent {
  std::string kind;
  int column;
  int row;
  bool operator==(const CellEvent&) const = default;
};

class EventRecorder {
 public:
  explicit EventRecorder(CGridViewImpl& grid) {
    grid.CellClick.Add(MakeDelegate(this, &EventRecorder::OnClick));
    grid.CellDoubleClick.Add(MakeDelegate(this, &EventRecorder::OnDoubleClick));
    grid.MouseDown.Add(MakeDelegate(this, &EventRecorder::OnMouseDown));
    grid.MouseUp.Add(MakeDelegate(this, &EventRecorder::OnMouseUp));
    grid.CellMouseUp.Add(MakeDelegate(this, &EventRecorder::OnCellMouseUp));
    grid.CurrentCellChanged.Add(MakeDelegate(this, &EventRecorder::OnCurrent));
  }
  // Returns copies in the order raised, so a test can compare a whole sequence at once.
  std::vector<CellEvent> Of(const std::string& kind) const {
    std::vector<CellEvent> found;
    for (const CellEvent& event : events) {
      if (event.kind == kind) found.push_back(event);
    }
    return found;
  }
  std::vector<CellEvent> events;

 private:
  // Copies column and row out at once; the argument pointer isn't kept after the handler returns.
  bool Record(const char* kind, GridViewCellMouseEventArgs* args) {
    events.push_back({kind, args->Column, args->Row});
    return true;
  }
  bool OnClick(void*, GridViewCellMouseEventArgs* args) { return Record("click", args); }
  bool OnDoubleClick(void*, GridViewCellMouseEventArgs* args) { return Record("double", args); }
  bool OnMouseDown(void*, GridViewCellMouseEventArgs* args) { return Record("down", args); }
  bool OnMouseUp(void*, GridViewCellMouseEventArgs* args) { return Record("up", args); }
  bool OnCellMouseUp(void*, GridViewCellMouseEventArgs* args) { return Record("cellup", args); }
  // The current-cell event has another argument type and an int result, so it can't go through
  // Record.
  int OnCurrent(void*, GridViewCellEventArgs* args) {
    events.push_back({"current", args->Column, args->Row});
    return 0;
  }
};

// Answers every request with "r<row>c<column>" and keeps what was asked.
class ValueRecorder {
 public:
  // Assigned, not added as in EventRecorder: this handler replaces the one set before.
  explicit ValueRecorder(CGridViewImpl& grid) { grid.CellValueNeeded = MakeDelegate(this, &ValueRecorder::OnValue); }
  std::set<int> columns;
  std::set<int> rows;
  // One entry per request, repeats included, whereas the two sets merge repeats.
  std::vector<uint32_t> states;
  int image = GridViewCellValueEventArgs::kNoImage;
  // Leaves image alone, so later paints still answer with it.
  void Reset() {
    columns.clear();
    rows.clear();
    states.clear();
  }

 private:
  bool OnValue(void*, GridViewCellValueEventArgs* args) {
    columns.insert(args->Column);
    rows.insert(args->Row);
    states.push_back(args->State);
    const std::string text = "r" + std::to_string(args->Row) + "c" + std::to_string(args->Column);
    args->SetText(std::u16string(text.begin(), text.end()));
    args->Image = image;
    return true;
  }
};

// One mouse event as the window system delivers it; held is the state of
// the buttons after the event.
inline void SendMouse(QWidget* target, QEvent::Type type, QPoint point, Qt::MouseButton button,
                      Qt::MouseButtons held, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // sendEvent is synchronous: the grid's handlers have run when this returns.
  QMouseEvent event(type, QPointF(point), target->mapToGlobal(QPointF(point)), button, held, modifiers);
  QApplication::sendEvent(target, &event);
}

inline void Press(QWidget* target, QPoint point, Qt::MouseButton button = Qt::LeftButton) {
  SendMouse(target, QEvent::MouseButtonPress, point, button, button);
}
inline void DragTo(QWidget* target, QPoint point) {
  // A move is caused by no button; the held left button is what makes it a drag.
  SendMouse(target, QEvent::MouseMove, point, Qt::NoButton, Qt::LeftButton);
}
inline void Release(QWidget* target, QPoint point) {
  SendMouse(target, QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
}

inline QPoint Centre(const QRect& rect) { return rect.center(); }

}  // namespace gridtest
