// Holds the engine's load thread in its sidecar read until the test opens
// the gate: an edit then arrives while the picture loads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "rawconverterlib/engine/render_window.h"

namespace halvex::testing {

// Held before the engine's sidecar read for the life of the object;
// Set(false) closes the gate and forgets whether a read reached it.
struct SidecarGate {
  static inline std::mutex lock;
  static inline std::condition_variable changed;
  static inline bool reached = false;
  static inline bool open = true;
  static void Hold(RenderWindow&) {
    std::unique_lock<std::mutex> guard(lock);
    reached = true;
    changed.notify_all();
    changed.wait(guard, [] { return open; });
  }
  static void Set(bool isOpen) {
    std::lock_guard<std::mutex> guard(lock);
    open = isOpen;
    reached = false;
    changed.notify_all();
  }
  // Runs frames until a read has reached the closed gate; false after 30 s.
  template <class Frame>
  static bool AwaitRead(Frame frame) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      frame();
      std::unique_lock<std::mutex> guard(lock);
      if (reached) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      changed.wait_for(guard, std::chrono::milliseconds(2));
    }
  }
  SidecarGate() { g_engineHoldPoints.sidecarRead = &Hold; }
  ~SidecarGate() {
    Set(true);
    g_engineHoldPoints.sidecarRead = nullptr;
  }
};

}  // namespace halvex::testing
