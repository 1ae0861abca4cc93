// Precondition checks that stay active in every build type. A failed check
// reports the source file, the line, the condition and a message through the
// installed handler (standard error by default).
//
// HALVEX_CHECK reports and lets the caller go on; it yields the condition's
// value. HALVEX_REQUIRE reports and then throws PreconditionError, for calls
// that cannot produce a meaningful result.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace halvex {

struct PreconditionFailure {
  const char* file;
  int line;
  const char* condition;
  const char* message;
};

class PreconditionError : public std::logic_error {
 public:
  explicit PreconditionError(const PreconditionFailure& failure);
  const PreconditionFailure& failure() const { return failure_; }

 private:
  PreconditionFailure failure_;
};

using PreconditionHandler = std::function<void(const PreconditionFailure&)>;

// Installs a handler (null restores the default) and returns the previous one.
// The handler may be called from several threads at once.
PreconditionHandler set_precondition_handler(PreconditionHandler handler);

// Reports one failure through the handler. The default handler prints the
// first 100 failures of the process and then one line saying that further
// reports are suppressed, so that a check inside a per-pixel loop cannot
// flood the error stream.
void report_precondition_failure(const PreconditionFailure& failure);

[[noreturn]] void throw_precondition_failure(const PreconditionFailure& failure);

}  // namespace halvex

#define HALVEX_CHECK(condition, message)                                                       \
  ((condition) ? true                                                                          \
               : (::halvex::report_precondition_failure(                                       \
                      ::halvex::PreconditionFailure{__FILE__, __LINE__, #condition, message}), \
                  false))

#define HALVEX_REQUIRE(condition, message)                                                                          \
  do {                                                                                                              \
    if (!(condition)) {                                                                                             \
      ::halvex::throw_precondition_failure(::halvex::PreconditionFailure{__FILE__, __LINE__, #condition, message}); \
    }                                                                                                               \
  } while (false)
