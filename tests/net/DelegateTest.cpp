/*
 * Checks delegates, which bind an object to one of its member functions, and the list that fires
 * them. MakeDelegate is given plain pointers, so each test keeps its targets alive for as long as
 * they can be called. The targets count their calls and may write their ids to a shared vector,
 * which shows who ran and in what order. The list tests go from plain adding and removing, through
 * handlers that edit the list that is firing them, to edits from several threads during firing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/DelegateList.h"
#include "net/EventArgs.h"

namespace {

struct Target {
  int calls = 0;
  std::vector<int>* order = nullptr;
  int id = 0;
  int OnEvent(void*, CEventArgs*) {
    ++calls;
    if (order) order->push_back(id);
    return id;
  }
  // Same signature as OnEvent, so only the member differs in a comparison. It touches no state, so
  // several threads may call it on one target.
  int OnOther(void*, CEventArgs*) { return -1; }
};

}  // namespace

TEST(Delegate, EqualityMeansSameObjectAndSameMember) {
  Target a, b;
  const CEventHandler d = MakeDelegate(&a, &Target::OnEvent);
  struct Case {
    CEventHandler other;
    bool equal;
  } cases[] = {
      {MakeDelegate(&a, &Target::OnEvent), true},
      {d, true},
      {MakeDelegate(&b, &Target::OnEvent), false},
      {MakeDelegate(&a, &Target::OnOther), false},
      {CEventHandler(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(d == c.other, c.equal);
  EXPECT_TRUE(CEventHandler() == CEventHandler());
}

TEST(Delegate, InvokesTheMemberAndReturnsItsResult) {
  Target t;
  t.id = 42;
  CEventHandler d = MakeDelegate(&t, &Target::OnEvent);
  CEventArgs args;
  EXPECT_EQ(d(nullptr, &args), 42);
  EXPECT_EQ(t.calls, 1);
}

TEST(Delegate, CopiesReleasedOnOtherThreadsKeepTheCallableAliveUntilTheLast) {
  Target t;
  std::atomic<int> calls{0};
  for (int round = 0; round < 50; ++round) {
    CEventHandler original = MakeDelegate(&t, &Target::OnEvent);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      // The capture copies the delegate on the main thread, before original is reset; the thread
      // then makes and drops a further copy, so the last release may fall on any thread.
      threads.emplace_back([copy = original, &calls]() mutable {
        CEventHandler local = copy;
        copy.Reset();
        local = CEventHandler();  // assignment releases the old target first
        ++calls;
      });
    }
    original.Reset();  // the threads still hold theirs
    for (auto& th : threads) th.join();
  }
  // 50 rounds of 4 threads.
  EXPECT_EQ(calls.load(), 200);
}

TEST(DelegateList, AddsOnceAndRemovesEveryEqualElementKeepingOrder) {
  Target a, b, c;
  a.id = 1, b.id = 2, c.id = 3;
  std::vector<int> order;
  a.order = b.order = c.order = &order;
  CDelegateList<CEventHandler> list;
  list.Add(MakeDelegate(&a, &Target::OnEvent));
  list.Add(MakeDelegate(&b, &Target::OnEvent));
  // Equal to the first element, so it is not added again and a keeps its place at the front.
  list.Add(MakeDelegate(&a, &Target::OnEvent));
  list.Add(MakeDelegate(&c, &Target::OnEvent));
  EXPECT_EQ(list.GetCount(), 3u);
  list.Remove(MakeDelegate(&b, &Target::OnOther));  // not listed: nothing changes
  EXPECT_EQ(list.GetCount(), 3u);
  list.Remove(MakeDelegate(&b, &Target::OnEvent));
  CEventArgs args;
  list.Fire(nullptr, &args);
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  list.Remove(MakeDelegate(&a, &Target::OnEvent));
  list.Remove(MakeDelegate(&c, &Target::OnEvent));
  EXPECT_EQ(list.GetCount(), 0u);
  list.Fire(nullptr, &args);  // empty: nothing happens
  EXPECT_EQ(order.size(), 2u);
}

namespace {

// Both handlers call back into the list that is firing them, so Fire must allow the list to be
// entered and changed during a call.
struct SelfEditing {
  CDelegateList<CEventHandler>* list = nullptr;
  Target* late = nullptr;
  int calls = 0;
  int AddLate(void*, CEventArgs*) {
    ++calls;
    list->Add(MakeDelegate(late, &Target::OnEvent));
    return 0;
  }
  int RemoveSelf(void*, CEventArgs*) {
    ++calls;
    list->Remove(MakeDelegate(this, &SelfEditing::RemoveSelf));
    return 0;
  }
};

}  // namespace

TEST(DelegateList, HandlerAddedDuringFireRunsInTheSamePass) {
  CDelegateList<CEventHandler> list;
  Target late;
  SelfEditing editor{&list, &late};
  list.Add(MakeDelegate(&editor, &SelfEditing::AddLate));
  CEventArgs args;
  list.Fire(nullptr, &args);
  EXPECT_EQ(late.calls, 1);
  EXPECT_EQ(list.GetCount(), 2u);
}

TEST(DelegateList, HandlerMayRemoveItselfWhileFired) {
  CDelegateList<CEventHandler> list;
  SelfEditing editor{&list, nullptr};
  list.Add(MakeDelegate(&editor, &SelfEditing::RemoveSelf));
  CEventArgs args;
  list.Fire(nullptr, &args);
  // The handler left the list in the first pass, so this one finds nothing and calls stays 1.
  list.Fire(nullptr, &args);
  EXPECT_EQ(editor.calls, 1);
  EXPECT_EQ(list.GetCount(), 0u);
}

TEST(DelegateList, ConcurrentAddRemoveAndFireStayConsistent) {
  CDelegateList<CEventHandler> list;
  std::vector<Target> targets(8);
  std::atomic<bool> stop{false};
  std::thread firer([&] {
    CEventArgs args;
    while (!stop) list.Fire(nullptr, &args);
  });
  std::vector<std::thread> editors;
  for (int t = 0; t < 4; ++t) {
    editors.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // The threads start at targets 0, 2, 4 and 6 and step through all eight, so two may hold
        // the same one. The later Add then changes nothing and either Remove takes the element
        // out; as each Add is followed by a Remove, the list ends empty.
        Target* target = &targets[(t * 2 + i) % targets.size()];
        list.Add(MakeDelegate(target, &Target::OnOther));
        list.Remove(MakeDelegate(target, &Target::OnOther));
      }
    });
  }
  for (auto& e : editors) e.join();
  // Set only after the editors are done, so firing can overlap all of their edits.
  stop = true;
  firer.join();
  EXPECT_EQ(list.GetCount(), 0u);
}
