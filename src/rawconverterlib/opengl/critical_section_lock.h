// Scoped hold of a critical section: entered by the constructor, left by the
// destructor. A critical section is recursive, like the ones the design grew on.
#pragma once

#include <mutex>

namespace halvex {

using CriticalSection = std::recursive_mutex;

template <class Lockable>
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(Lockable& section) : m_section(&section) { m_section->lock(); }
  ~CriticalSectionLock() { m_section->unlock(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  Lockable* m_section;
};

}  // namespace halvex
