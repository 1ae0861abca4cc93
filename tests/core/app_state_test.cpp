/*
 * Checks the start values of the global application state and the posting of GUI updates to an
 * event handler. A worker posts payloads, they wait in the handler's queue, and the main thread
 * receives them when it processes pending events. The event tests need a wx application object to
 * exist already.
 */
#include "core/app_state.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/thread.h>

#include <thread>
#include <type_traits>
#include <vector>

#include "core/tool_mode.h"

namespace halvex {
namespace {

TEST(AppState, StartsWithTheHandToolAndFitMode) {
  EXPECT_EQ(g_iToolMode.load(), kToolHand);
  EXPECT_TRUE(g_bFitMode.load());
  EXPECT_FALSE(g_bApplicationClosing.load());
  EXPECT_EQ(g_uiScale, 1.0f);
  EXPECT_EQ(g_pOpeningImageFile, nullptr);
}

// Payloads are named: a bare number does not compile.
static_assert(std::is_invocable_v<decltype(PostGuiUpdate), wxEvtHandler*, GuiUpdate>);
// A plain int must not convert to GuiUpdate, and this fails the build if the signature ever
// loosens.
static_assert(!std::is_invocable_v<decltype(PostGuiUpdate), wxEvtHandler*, int>);

struct Received {
  GuiUpdate payload;
  int id;
  bool onMainThread;
};

TEST(GuiUpdateEvent, PostedFromAWorkerArrivesOnTheMainThreadInOrderWithoutWaiting) {
  ASSERT_NE(wxAppConsole::GetInstance(), nullptr);
  wxEvtHandler handler;
  std::vector<Received> received;
  handler.Bind(g_guiUpdateEventType, [&](wxThreadEvent& event) {
    // The thread is noted inside the handler, where it shows who runs it.
    received.push_back({GuiUpdateOf(event), event.GetId(), wxThread::IsMain()});
  });

  // The worker returns without the main thread having handled anything.
  std::thread worker([&] {
    for (GuiUpdate payload : {GuiUpdate::kDragEnded, GuiUpdate::kCropFlipped, GuiUpdate::kPixelReadout,
                              GuiUpdate::kRefresh, GuiUpdate::kRefresh}) {
      PostGuiUpdate(&handler, payload);
    }
  });
  worker.join();
  // The join makes this read free of a race, and the empty list proves that posting only queues.
  EXPECT_TRUE(received.empty());

  wxAppConsole::GetInstance()->ProcessPendingEvents();
  ASSERT_EQ(received.size(), 5u);
  const GuiUpdate expected[] = {GuiUpdate::kDragEnded, GuiUpdate::kCropFlipped, GuiUpdate::kPixelReadout,
                                GuiUpdate::kRefresh, GuiUpdate::kRefresh};
  for (size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].payload, expected[i]) << i;
    EXPECT_EQ(received[i].id, 0);
    EXPECT_TRUE(received[i].onMainThread);
  }
}

TEST(GuiUpdateEvent, NullHandlerIsIgnored) {
  // Processing the queue afterwards would bring out an event posted by mistake.
  PostGuiUpdate(nullptr, GuiUpdate::kDragEnded);
  wxAppConsole::GetInstance()->ProcessPendingEvents();
  SUCCEED();
}

}  // namespace
}  // namespace halvex
