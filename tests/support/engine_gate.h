// Holds the engine's load thread at one of its hold points until the test
// opens the gate: an edit, a save or a change of the file then comes while
// the picture loads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "rawconverterlib/engine/render_window.h"

namespace halvex::testing {

// Held at the hold point `Point` for the life of the object: open at first
// or closed; Set(false) closes the gate and forgets whether a load reached
// it.
template <auto Point, bool kOpenAtFirst>
struct EngineGate {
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
  // Waits until a load stands at the gate; false after a minute without one.
  static bool WaitUntilReached() {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(60), [] { return reached; });
  }
  // Runs frames until a load has reached the closed gate; false after 30 s.
  template <class Frame>
  static bool AwaitReached(Frame frame) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      frame();
      std::unique_lock<std::mutex> guard(lock);
      if (reached) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      changed.wait_for(guard, std::chrono::milliseconds(2));
    }
  }
  EngineGate() {
    Set(kOpenAtFirst);
    g_engineHoldPoints.*Point = &Hold;
  }
  ~EngineGate() {
    Set(true);
    g_engineHoldPoints.*Point = nullptr;
  }
  EngineGate(const EngineGate&) = delete;
  EngineGate& operator=(const EngineGate&) = delete;
};

// Before the picture's sidecar is read; open until the test closes it.
using SidecarGate = EngineGate<&EngineHoldPoints::sidecarRead, true>;
// Once the raw file's bytes are read, before they are decoded.
using ReadGate = EngineGate<&EngineHoldPoints::rawFileRead, false>;
// Once the full-size image is published, before the noise filter runs.
using FullSizeGate = EngineGate<&EngineHoldPoints::fullVersionPublished, false>;

}  // namespace halvex::testing
