/*
 * Checks what wxThreadEx::Wait returns and when it blocks, for objects that were never run, are
 * running, have finished or are detached. The fixture swaps the toolkit's assertion handler for
 * one that records into g_reports, so a test can tell a silent result from a reported misuse.
 * Threads are created, then run, and end either when the test opens their gate or after a fixed
 * sleep.
 */
#include "core/thread_ex.h"

#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/string.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace halvex {
namespace {

// Global because the assertion handler is a plain function pointer and can't capture the fixture;
// SetUp empties it so that reports don't carry over between tests.
std::vector<std::string> g_reports;

void RecordAssertion(const wxString&, int, const wxString& function, const wxString& condition, const wxString&) {
  g_reports.push_back(function.ToStdString() + ": " + condition.ToStdString());
}

class ThreadExTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reports.clear();
    m_previous = wxSetAssertHandler(RecordAssertion);
  }
  void TearDown() override { wxSetAssertHandler(m_previous); }
  wxAssertHandler_t m_previous = nullptr;
};

// Its function polls until the test sets open, so the test decides when the thread may end. Once
// it runs, open must be set before Wait, or Wait would never return.
class GatedThread : public wxThreadEx {
 public:
  explicit GatedThread(intptr_t result, wxThreadKind kind = wxTHREAD_JOINABLE) : wxThreadEx(kind), m_result(result) {}
  std::atomic<bool> open{false};
  std::atomic<bool> returned{false};

 protected:
  wxThread::ExitCode Entry() override {
    while (!open.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    returned.store(true, std::memory_order_release);
    return reinterpret_cast<wxThread::ExitCode>(m_result);
  }

 private:
  intptr_t m_result;
};

intptr_t AsNumber(wxThread::ExitCode code) { return reinterpret_cast<intptr_t>(code); }

TEST_F(ThreadExTest, WaitOnANeverRunObjectReturnsMinusOneAtOnce) {
  GatedThread thread(7);
  EXPECT_EQ(AsNumber(thread.Wait()), -1);
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(ThreadExTest, WaitReturnsTheThreadFunctionsResult) {
  GatedThread thread(42);
  ASSERT_EQ(thread.Create(), wxTHREAD_NO_ERROR);
  ASSERT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
  thread.open = true;
  EXPECT_EQ(AsNumber(thread.Wait()), 42);
  EXPECT_TRUE(thread.returned.load());
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(ThreadExTest, WaitAfterTheFunctionReturnedDoesNotBlock) {
  GatedThread thread(9);
  ASSERT_EQ(thread.Create(), wxTHREAD_NO_ERROR);
  ASSERT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
  thread.open = true;
  while (!thread.returned.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The flag is set inside Entry, just before it returns, so the thread may still be finishing;
  // the pause lets it end before Wait is called.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(AsNumber(thread.Wait()), 9);
  // A second wait gives the same result.
  EXPECT_EQ(AsNumber(thread.Wait()), 9);
}

// Sets a flag outside the object when its function returns. Like every
// subclass whose thread may outlive its owner's interest, it waits in its own
// destructor, before its members and its thread function are gone.
class SlowThread : public wxThreadEx {
 public:
  explicit SlowThread(std::atomic<bool>& returned) : m_returned(returned) {}
  ~SlowThread() override { Wait(); }

 protected:
  wxThread::ExitCode Entry() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m_returned.store(true, std::memory_order_release);
    return nullptr;
  }

 private:
  std::atomic<bool>& m_returned;
};

TEST_F(ThreadExTest, DestroyingARunningJoinableObjectWaitsForItsFunction) {
  std::atomic<bool> returned{false};
  auto* thread = new SlowThread(returned);
  ASSERT_EQ(thread->Create(), wxTHREAD_NO_ERROR);
  ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
  // Entry sleeps 100 ms before it sets the flag, which leaves time to see it still false; the
  // delete then blocks in the destructor's Wait.
  EXPECT_FALSE(returned.load());
  delete thread;
  EXPECT_TRUE(returned.load(std::memory_order_acquire));
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(ThreadExTest, WaitOnADetachedObjectIsReportedAndReturnsMinusOne) {
  // A detached wxThread deletes itself when it ends, so this object may live on the stack only
  // because it is never run.
  GatedThread thread(5, wxTHREAD_DETACHED);
  EXPECT_EQ(AsNumber(thread.Wait()), -1);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], "wxThreadEx::Wait: !m_detached");
}

}  // namespace
}  // namespace halvex
