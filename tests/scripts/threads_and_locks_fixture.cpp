// The forms of threads and locks that scripts/check-threads-and-locks finds
// (its --self-test reads this file; it is built by no target). A line that
// declares or starts one says after "lists:" what the listing shows for it:
// each name, or "-" for a thread started without a name of its own or an
// `omp ordered`. Every other line shows nothing.
#include <omp.h>
#include <pthread.h>

#include <array>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <utility>
#include <vector>

namespace fixture {

std::mutex g_first, g_second;                                          // lists: g_first g_second
std::array<std::mutex, 4> g_rows;                                      // lists: g_rows
std::unique_ptr<std::mutex> g_owned = std::make_unique<std::mutex>();  // lists: g_owned
std::vector<std::unique_ptr<std::shared_mutex>> g_shared;              // lists: g_shared
std::map<int, std::optional<std::timed_mutex>> g_byKey;                // lists: g_byKey
std::recursive_mutex g_plain[2];                                       // lists: g_plain
pthread_mutex_t g_posix = PTHREAD_MUTEX_INITIALIZER;                   // lists: g_posix
omp_lock_t g_ompLock;                                                  // lists: g_ompLock
std::mutex* g_made = new std::mutex;                                   // lists: -
extern std::mutex g_declared;                                          // lists: g_declared
std::mutex g_declared;                                                 // lists: g_declared

struct Worker {
  mutable std::recursive_mutex m_lock;  // lists: m_lock
  std::thread m_thread;                 // lists: m_thread
  std::jthread m_joined;                // lists: m_joined
};

int Work() { return 1; }
void* PosixWork(void*) { return nullptr; }

void Start(Worker& worker, std::mutex& borrowed) {
  std::lock_guard<std::mutex> guard(borrowed);
  std::vector<std::thread> pool;                      // lists: pool
  pool.emplace_back([] {});                           // lists: -
  auto later = std::async(std::launch::async, Work);  // lists: -
  std::thread named(Work);                            // lists: - named
  auto held = std::make_unique<std::thread>(Work);    // lists: - held
  worker.m_thread = std::thread(Work);                // lists: -
  std::thread moved = std::move(named);               // lists: moved
  pthread_t posix;
  pthread_create(&posix, nullptr, PosixWork, nullptr);  // lists: -
  static std::once_flag once;                           // lists: once
  std::call_once(once, [] {});
  for (auto& thread : pool) thread.join();
  auto first = pool.begin();
  first->join();
  moved.join();
  held->join();
  later.get();
  pthread_join(posix, nullptr);
  std::unique_lock<std::mutex> heldLock(g_first);
#pragma omp parallel
  {
#pragma omp critical(fixture_rows)  // lists: fixture_rows
    { g_rows[0].lock(); }
#pragma omp critical  // lists: -
    { g_rows[0].unlock(); }
  }
#pragma omp parallel for ordered
  for (int i = 0; i < 4; ++i) {
#pragma omp ordered  // lists: -
    { g_plain[0].lock(); }
  }
}

}  // namespace fixture
