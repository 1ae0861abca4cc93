#include "core/app_state.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/thread.h>

#include <thread>
#include <vector>

namespace halvex {
namespace {

TEST(AppState, StartsWithTheHandToolAndFitMode) {
  EXPECT_EQ(g_iToolMode.load(), 1);
  EXPECT_TRUE(g_bFitMode.load());
  EXPECT_FALSE(g_bApplicationClosing.load());
  EXPECT_EQ(g_uiScale, 1.0f);
  EXPECT_EQ(g_pOpeningImageFile, nullptr);
}

struct Received {
  int payload;
  int id;
  bool onMainThread;
};

TEST(GuiUpdateEvent, PostedFromAWorkerArrivesOnTheMainThreadInOrderWithoutWaiting) {
  ASSERT_NE(wxAppConsole::GetInstance(), nullptr);
  wxEvtHandler handler;
  std::vector<Received> received;
  handler.Bind(g_guiUpdateEventType, [&](wxThreadEvent& event) {
    received.push_back({event.GetInt(), event.GetId(), wxThread::IsMain()});
  });

  // The worker returns without the main thread having handled anything.
  std::thread worker([&] {
    for (int payload : {kGuiUpdateDragEnded, kGuiUpdateCropFlipped, kGuiUpdatePixelReadout,
                        kGuiUpdateRefresh, kGuiUpdateRefresh}) {
      PostGuiUpdate(&handler, payload);
    }
  });
  worker.join();
  EXPECT_TRUE(received.empty());

  wxAppConsole::GetInstance()->ProcessPendingEvents();
  ASSERT_EQ(received.size(), 5u);
  const int expected[] = {1, 2, 5, 0, 0};
  for (size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].payload, expected[i]) << i;
    EXPECT_EQ(received[i].id, 0);
    EXPECT_TRUE(received[i].onMainThread);
  }
}

TEST(GuiUpdateEvent, NullHandlerIsIgnored) {
  PostGuiUpdate(nullptr, 1);
  wxAppConsole::GetInstance()->ProcessPendingEvents();
  SUCCEED();
}

}  // namespace
}  // namespace halvex
