// A joinable thread over the toolkit's thread class: the owner waits for the
// thread function's end and takes its exit code. A detached object's toolkit
// thread deletes itself; a joinable object's is joined by the wait.
#pragma once

#include <wx/thread.h>

namespace halvex {

class wxThreadExImpl;

class wxThreadEx {
 public:
  explicit wxThreadEx(wxThreadKind kind = wxTHREAD_JOINABLE);
  // A joinable object that was run waits here for the thread function's end.
  // By then a subclass's own part is already destroyed, so a subclass whose
  // thread may still run calls Wait() in its own destructor.
  virtual ~wxThreadEx();
  wxThreadEx(const wxThreadEx&) = delete;
  wxThreadEx& operator=(const wxThreadEx&) = delete;

  wxThreadError Create();
  wxThreadError Run();
  // The thread function's exit code; -1 at once for a detached object or one
  // that is not running.
  wxThread::ExitCode Wait();

 protected:
  // The thread function, run on the new thread.
  virtual wxThread::ExitCode Entry() = 0;

 private:
  friend class wxThreadExImpl;
  wxThread::ExitCode WaitForEnd(const char* function);

  wxMutex m_mutex;
  wxCondition m_condition;
  bool m_detached;
  bool m_running = false;
  bool m_finished = false;
  wxThreadExImpl* m_impl;
  wxThread::ExitCode m_exitCode = nullptr;
};

}  // namespace halvex
