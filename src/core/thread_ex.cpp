#include "core/thread_ex.h"

#include <cstdint>

namespace halvex {

namespace {

constexpr const char* kSourceName = "core/threadex";

// A failed check is reported through the toolkit's assertion handler and the
// caller goes on.
void Check(bool condition, int line, const char* function, const char* text) {
  if (!condition) wxOnAssert(kSourceName, line, function, text);
}

wxThread::ExitCode NotRunExitCode() { return reinterpret_cast<wxThread::ExitCode>(static_cast<std::intptr_t>(-1)); }

}  // namespace

class wxThreadExImpl : public wxThread {
 public:
  // A joinable owner joins its toolkit thread too, so that no toolkit thread
  // is still ending (and deleting itself) after the owner's wait returned.
  wxThreadExImpl(wxThreadEx* owner, wxThreadKind kind) : wxThread(kind), m_pOwner(owner) {}
  ~wxThreadExImpl() override {}

 protected:
  ExitCode Entry() override {
    const ExitCode code = m_pOwner->Entry();
    wxMutexLocker lock(m_pOwner->m_mutex);
    Check(!m_pOwner->m_finished, __LINE__, "wxThreadExImpl::Entry", "!m_pOwner->m_finished");
    m_pOwner->m_exitCode = code;
    m_pOwner->m_finished = true;
    m_pOwner->m_condition.Signal();
    // The owner may be gone from here on; nothing after this touches it.
    return 0;
  }
  void OnExit() override {}
  void OnDelete() override {}
  void OnKill() override {}

 private:
  wxThreadEx* m_pOwner;
};

wxThreadEx::wxThreadEx(wxThreadKind kind)
    : m_condition(m_mutex), m_detached(kind == wxTHREAD_DETACHED), m_impl(new wxThreadExImpl(this, kind)) {}

wxThreadEx::~wxThreadEx() {
  if (m_running) {
    if (!m_detached) WaitForEnd("wxThreadEx::~wxThreadEx");
  } else if (!m_running) {
    // A toolkit thread that never ran is not deleted by the toolkit.
    delete m_impl;
  }
}

wxThreadError wxThreadEx::Create() { return m_impl->Create(); }

wxThreadError wxThreadEx::Run() {
  const wxThreadError error = m_impl->Run();
  if (error == wxTHREAD_NO_ERROR) m_running = true;
  return error;
}

wxThread::ExitCode wxThreadEx::Wait() {
  Check(!m_detached, __LINE__, "wxThreadEx::Wait", "!m_detached");
  if (m_detached || !m_running) return NotRunExitCode();
  return WaitForEnd("wxThreadEx::Wait");
}

wxThread::ExitCode wxThreadEx::WaitForEnd(const char* function) {
  wxThread::ExitCode code;
  {
    wxMutexLocker lock(m_mutex);
    while (!m_finished) m_condition.Wait();
    Check(m_finished, __LINE__, function, "m_finished");
    code = m_exitCode;
  }
  if (m_impl != nullptr) {
    m_impl->Wait();
    delete m_impl;
    m_impl = nullptr;
  }
  return code;
}

}  // namespace halvex
