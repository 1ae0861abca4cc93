// Faulting an image buffer's pages in ahead of its loader leaves what the
// buffer holds as it is: what was there before, and what the loader writes
// meanwhile.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "decoder/input/buffer_pool.h"
#include "decoder/input/pages_ahead.h"

namespace halvex {
namespace {

TEST(PagesAhead, ContentsStayAsTheLoaderLeavesThem) {
  // Fresh pages, as the load pipeline gives a large image.
  const uint64_t bytes = 3 * PagesAhead::kLeast;
  auto* buffer = static_cast<uint16_t*>(pool_alloc_fresh(bytes));
  ASSERT_NE(buffer, nullptr);
  const uint64_t n = bytes / sizeof *buffer;
  // What the pipeline put there: the last quarter.
  for (uint64_t i = n / 4 * 3; i < n; ++i) buffer[i] = uint16_t(i * 7);
  {
    const PagesAhead pages(buffer, bytes);
    // A loader's rows, written from the start while the pages are faulted in.
    for (uint64_t i = 0; i < n / 2; ++i) buffer[i] = uint16_t(i * 3 + 1);
  }
  for (uint64_t i = 0; i < n / 2; ++i) ASSERT_EQ(buffer[i], uint16_t(i * 3 + 1)) << i;
  for (uint64_t i = n / 2; i < n / 4 * 3; ++i) ASSERT_EQ(buffer[i], 0) << i;
  for (uint64_t i = n / 4 * 3; i < n; ++i) ASSERT_EQ(buffer[i], uint16_t(i * 7)) << i;
  pool_free(buffer);
}

}  // namespace
}  // namespace halvex
