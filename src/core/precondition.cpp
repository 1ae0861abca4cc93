/*
 * Passes each failure to one process-wide handler, or to a capped printer on standard error when
 * none is installed. The throwing path reports first, then throws.
 */
#include "core/precondition.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace halvex {
namespace {

constexpr int kPrintedFailures = 100;

std::mutex& handler_mutex() {
  static std::mutex m;
  return m;
}

PreconditionHandler& installed_handler() {
  static PreconditionHandler handler;
  return handler;
}

std::string describe(const PreconditionFailure& f) {
  std::string text = std::string(f.file) + "(" + std::to_string(f.line) + "): precondition failed: " + f.condition;
  if (f.message && *f.message) text += std::string(": ") + f.message;
  return text;
}

void default_handler(const PreconditionFailure& f) {
  static std::atomic<int> count{0};
  // Each thread gets its own n: 0 to 99 print a failure, 100 prints the closing line, 101 prints
  // nothing.
  int n = count.fetch_add(1, std::memory_order_relaxed);
  if (n < kPrintedFailures) {
    std::fprintf(stderr, "%s\n", describe(f).c_str());
  } else if (n == kPrintedFailures) {
    std::fprintf(stderr, "further precondition failures are not reported\n");
  }
}

}  // namespace

// The copied failure holds bare pointers, so its strings must outlive the exception; what() has
// its own text.
PreconditionError::PreconditionError(const PreconditionFailure& failure)
    : std::logic_error(describe(failure)), failure_(failure) {}

PreconditionHandler set_precondition_handler(PreconditionHandler handler) {
  std::lock_guard<std::mutex> lock(handler_mutex());
  PreconditionHandler previous = std::move(installed_handler());
  installed_handler() = std::move(handler);
  return previous;
}

void report_precondition_failure(const PreconditionFailure& failure) {
  PreconditionHandler handler;
  {
    std::lock_guard<std::mutex> lock(handler_mutex());
    // Copied so that the call runs unlocked: a handler may then install another or report again
    // without deadlocking on this non-recursive mutex.
    handler = installed_handler();
  }
  if (handler) {
    handler(failure);
  } else {
    default_handler(failure);
  }
}

void throw_precondition_failure(const PreconditionFailure& failure) {
  report_precondition_failure(failure);
  throw PreconditionError(failure);
}

}  // namespace halvex
