#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <atomic>
#include <chrono>
#include <thread>

#include "decoder/input/buffer_pool.h"
#include "decoder/input/decoder_input.h"
#include "decoder/input/raw_file_stream.h"
#include "platform/message_box.h"

namespace halvex {
namespace {

struct MemoryStream {
  explicit MemoryStream(const std::string& text) : bytes(text) {
    stream = raw_stream_open_memory(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
  }
  ~MemoryStream() { raw_stream_close(stream); }
  std::string bytes;
  RawFileStream* stream;
};

TEST(RawFileStream, ShortReadCopiesWhatRemainsAndCountsWholeItems) {
  MemoryStream m("abcdefgh");
  raw_stream_seek(m.stream, 3, SEEK_SET);
  uint16_t dest[4];
  std::memset(dest, 0xEE, sizeof dest);
  EXPECT_EQ(raw_stream_read(dest, 2, 4, m.stream), 2u);
  EXPECT_EQ(raw_stream_tell(m.stream), 8);
  EXPECT_EQ(std::memcmp(dest, "defgh", 5), 0);
  // Bytes that did not arrive keep their contents.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(dest)[5], 0xEE);
}

TEST(RawFileStream, SeekFromEndAndOutsideTheData) {
  std::string data(1000, 'x');
  MemoryStream m(data);
  raw_stream_seek(m.stream, -424, SEEK_END);
  EXPECT_EQ(raw_stream_tell(m.stream), 576);
  raw_stream_seek(m.stream, -2000, SEEK_END);
  EXPECT_EQ(raw_stream_getc(m.stream), -1);
  char b;
  EXPECT_EQ(raw_stream_read(&b, 1, 1, m.stream), 0u);
  raw_stream_seek(m.stream, 5000, SEEK_SET);
  EXPECT_EQ(raw_stream_getc(m.stream), -1);
  EXPECT_TRUE(raw_stream_at_end(m.stream));
  // An unknown origin leaves the position.
  raw_stream_seek(m.stream, 7, SEEK_SET);
  raw_stream_seek(m.stream, 100, 9);
  EXPECT_EQ(raw_stream_tell(m.stream), 7);
}

TEST(RawFileStream, ScanReadsOneNumberAtATime) {
  MemoryStream m("12 34 2.5");
  int a = 0, b = 0;
  float f = 0;
  EXPECT_EQ(raw_stream_scan(m.stream, "%d", &a), 1);
  EXPECT_EQ(raw_stream_scan(m.stream, "%d", &b), 1);
  EXPECT_EQ(raw_stream_scan(m.stream, "%f", &f), 1);
  EXPECT_EQ(a, 12);
  EXPECT_EQ(b, 34);
  EXPECT_FLOAT_EQ(f, 2.5f);
  EXPECT_EQ(raw_stream_scan(m.stream, "%d", &a), 0);
}

TEST(RawFileStream, LineReadsMoveForward) {
  MemoryStream m("DAT=1.2.3\nTIM=10:20:30\n");
  char line[128];
  ASSERT_NE(raw_stream_gets(line, 128, m.stream), nullptr);
  EXPECT_STREQ(line, "DAT=1.2.3\n");
  ASSERT_NE(raw_stream_gets(line, 128, m.stream), nullptr);
  EXPECT_STREQ(line, "TIM=10:20:30\n");
  EXPECT_EQ(raw_stream_gets(line, 128, m.stream), nullptr);

  MemoryStream long_text(std::string(100, 'a'));
  char small[64];
  ASSERT_NE(raw_stream_gets(small, 64, long_text.stream), nullptr);
  EXPECT_EQ(std::strlen(small), 63u);
  EXPECT_EQ(raw_stream_tell(long_text.stream), 63);
}

// Line reads give what the C library's fgets gives on the same bytes, line
// after line: newlines at and past the limit, a zero byte, a last line
// without its newline.
TEST(RawFileStream, LineReadsMatchTheCLibrary) {
  using namespace std::string_literals;
  const std::string texts[] = {"",
                               "\n",
                               "\n\n",
                               "abc",
                               "abc\ndef",
                               "abcdefg\nh",
                               "abcdef\nXY\n",
                               "ab\0cd\nef"s,
                               std::string(300, 'q') + "\nend"};
  for (const std::string& text : texts) {
    for (int n : {2, 3, 7, 8, 64, 128}) {
      MemoryStream m(text);
      std::string copy = text;
      FILE* file = fmemopen(copy.data(), copy.size() + (copy.empty() ? 1 : 0), "rb");
      ASSERT_NE(file, nullptr);
      if (copy.empty()) std::fgetc(file);  // an empty memory file cannot be opened
      for (int line = 0; line < 400; ++line) {
        char ours[128], theirs[128];
        std::memset(ours, 'x', sizeof ours);
        std::memset(theirs, 'x', sizeof theirs);
        const char* got = raw_stream_gets(ours, n, m.stream);
        const char* expected = std::fgets(theirs, n, file);
        ASSERT_EQ(got != nullptr, expected != nullptr) << text.size() << " n " << n << " line " << line;
        if (!got) break;
        EXPECT_EQ(std::memcmp(ours, theirs, size_t(n)), 0) << text.size() << " n " << n << " line " << line;
        EXPECT_EQ(raw_stream_tell(m.stream), std::ftell(file)) << text.size() << " n " << n;
      }
      std::fclose(file);
    }
  }
}

TEST(RawFileStream, ScratchStreamWritesAndReadsBack) {
  RawFileStream* s = raw_stream_create_scratch();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(raw_stream_getc(s), -1);
  EXPECT_EQ(raw_stream_write("0123456789", 1, 10, s), 10u);
  raw_stream_seek(s, 0, SEEK_SET);
  char back[10];
  EXPECT_EQ(raw_stream_read(back, 1, 10, s), 10u);
  EXPECT_EQ(std::memcmp(back, "0123456789", 10), 0);
  EXPECT_EQ(raw_stream_getc(s), -1);
  // Writes beyond the capacity store only what fits.
  std::string big(kScratchCapacity, 'z');
  raw_stream_seek(s, kScratchCapacity - 4, SEEK_SET);
  EXPECT_EQ(raw_stream_write(big.data(), 1, 10, s), 4u);
  EXPECT_EQ(s->size, kScratchCapacity);
  raw_stream_close(s);
}

TEST(RawFileStream, MissingFileShowsTheSystemErrorCode) {
  std::string shown, caption;
  auto previous = platform::set_message_box_handler([&](const std::string& t, const std::string& c) {
    shown = t;
    caption = c;
  });
  EXPECT_EQ(raw_stream_open_whole("/nonexistent/halvex/file.raw", "rb"), nullptr);
  platform::set_message_box_handler(previous);
  EXPECT_EQ(shown, "Open File failed, Error code: 2");
  EXPECT_EQ(caption, "Message");
  EXPECT_EQ(raw_stream_open_mapped("/nonexistent/halvex/file.raw", "rb"), nullptr);
}

TEST(RawFileStream, MappedAndWholeReadSeeTheSameBytes) {
  char name[] = "/tmp/halvex-stream-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const std::string content = "II*\0some raw bytes";
  ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
  close(fd);
  RawFileStream* mapped = raw_stream_open_mapped(name, "rb");
  RawFileStream* whole = raw_stream_open_whole(name, "rb");
  ASSERT_NE(mapped, nullptr);
  ASSERT_NE(whole, nullptr);
  ASSERT_EQ(mapped->size, int32_t(content.size()));
  ASSERT_EQ(whole->size, int32_t(content.size()));
  EXPECT_EQ(std::memcmp(mapped->data, whole->data, content.size()), 0);
  raw_stream_close(mapped);
  raw_stream_close(whole);
  std::remove(name);
}

// Pictures opened one after another on one thread: large files get pages of
// their own, small ones the heap's, and the bytes a closed stream leaves are
// read into again by the next file they hold. Each stream holds its own
// file's bytes and size, whatever the one before held.
TEST(RawFileStream, FilesOfEverySizeOneAfterAnotherReadAsTheyAre) {
  const size_t sizes[] = {(3 << 20) + 5, (2 << 20) + 1, 100, (5 << 20) - 3, (2 << 20) - 1, 1, 3 << 20};
  char name[] = "/tmp/halvex-stream-sizes-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  for (size_t n = 0; n < std::size(sizes); ++n) {
    SCOPED_TRACE(sizes[n]);
    std::vector<uint8_t> content(sizes[n]);
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 13 + n * 101 + i / 4093);
    FILE* out = std::fopen(name, "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), out), content.size());
    std::fclose(out);
    RawFileStream* s = raw_stream_open_file(name);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->size, int32_t(content.size()));
    std::vector<uint8_t> read(content.size());
    ASSERT_EQ(raw_stream_read(read.data(), 1, read.size(), s), read.size());
    EXPECT_TRUE(read == content);
    // Reads end at the file's own end, not at the end of the room it was read into.
    raw_stream_seek(s, -1, SEEK_END);
    EXPECT_EQ(raw_stream_getc(s), content.back());
    EXPECT_EQ(raw_stream_getc(s), -1);
    raw_stream_close(s);
  }
  std::remove(name);
}

// Opens the file both ways and reads its start, cuts it to 400000 bytes as
// another program would, and reads on; exits 0 when what it reads is what the
// file held when it was read, and nothing past where it now ends.
[[noreturn]] void read_on_in_a_cut_file(const char* name, const std::vector<uint8_t>& content) {
  RawFileStream* const streams[] = {raw_stream_open_mapped(name, "rb"), raw_stream_open_file(name)};
  uint8_t head[4096];
  for (RawFileStream* s : streams) {
    if (s == nullptr || s->size != int32_t(content.size())) std::_Exit(3);
    if (raw_stream_read(head, 1, sizeof head, s) != sizeof head) std::_Exit(4);
  }
  if (truncate(name, 400000) != 0) std::_Exit(5);
  for (RawFileStream* s : streams) {
    // Past the new end: nothing, and the stream ends where the file does.
    uint8_t tail[4096];
    raw_stream_seek(s, -int64_t(sizeof tail), SEEK_END);
    if (raw_stream_read(tail, 1, sizeof tail, s) != 0) std::_Exit(6);
    if (s->size > int32_t(kFilePieceBytes)) std::_Exit(7);
    // The piece read before the cut reads as it was.
    raw_stream_seek(s, 1 << 20, SEEK_SET);
    if (raw_stream_read(tail, 1, sizeof tail, s) != sizeof tail) std::_Exit(8);
    if (std::memcmp(tail, content.data() + (1 << 20), sizeof tail) != 0) std::_Exit(9);
    raw_stream_close(s);
  }
  std::_Exit(0);
}

// A file another program cuts after the stream opened it (a sync tool, a
// copy started again over it) reads as it was where it was read, and ends
// where it now ends: never a read past the new end of the file, which kills
// the process when the file is mapped. The reads run in a child so that such
// a death fails the test.
TEST(RawFileStream, AFileCutAfterItWasOpenedReadsToWhereItNowEnds) {
  char name[] = "/tmp/halvex-stream-cut-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> content(3 << 20);
  for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 7 + i / 4096);
  ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
  close(fd);
  EXPECT_EXIT(read_on_in_a_cut_file(name, content), ::testing::ExitedWithCode(0), "");
  std::remove(name);
}

// Bytes of the mapping a stream holds that are in memory.
size_t resident_bytes(const RawFileStream* s) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t length = (size_t(s->size) + page - 1) / page * page;
  std::vector<unsigned char> pages(length / page);
  if (mincore(s->data, length, pages.data()) != 0) return SIZE_MAX;
  return size_t(std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; })) * page;
}

// A file of 3 GB (a hostile one, or a small picture padded out) costs the
// memory of the pieces its reads reach, not its size: the stream sees its
// first 2^31 - 1 bytes and reads the pieces around the start, a place in
// the middle and the end that are asked for, and they read as written.
TEST(RawFileStream, AHugeFileCostsOnlyThePiecesItsReadsReach) {
  char name[] = "/tmp/halvex-stream-huge-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const std::string head = "II*\0head", middle = "in the middle", end = "the last bytes";
  const off_t middle_at = off_t(1) << 30, end_at = INT32_MAX - off_t(end.size());
  ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), ssize_t(head.size()));
  ASSERT_EQ(pwrite(fd, middle.data(), middle.size(), middle_at), ssize_t(middle.size()));
  ASSERT_EQ(pwrite(fd, end.data(), end.size(), end_at), ssize_t(end.size()));
  ASSERT_EQ(ftruncate(fd, off_t(3) << 30), 0);
  close(fd);
  RawFileStream* s = raw_stream_open_file(name);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size, INT32_MAX);
  char got[32] = {};
  EXPECT_EQ(raw_stream_read(got, 1, head.size(), s), head.size());
  EXPECT_EQ(std::string(got, head.size()), head);
  raw_stream_seek(s, middle_at, SEEK_SET);
  EXPECT_EQ(raw_stream_read(got, 1, middle.size(), s), middle.size());
  EXPECT_EQ(std::string(got, middle.size()), middle);
  raw_stream_seek(s, -int64_t(end.size()), SEEK_END);
  EXPECT_EQ(raw_stream_read(got, 1, end.size(), s), end.size());
  EXPECT_EQ(std::string(got, end.size()), end);
  EXPECT_EQ(raw_stream_getc(s), -1);
  // Three pieces, each at most a huge page beyond.
  EXPECT_LE(resident_bytes(s), size_t(3) * (kFilePieceBytes + (2 << 20)));
  raw_stream_close(s);
  std::remove(name);
}

// Streams shared between threads (a DNG's tiles decoded on every core) read
// the pieces of one file into the same bytes, each piece once, and every
// thread reads what the file holds.
TEST(RawFileStream, SharedStreamsReadTheSameFileFromManyThreads) {
  char name[] = "/tmp/halvex-stream-shared-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> content((9 << 20) + 123);
  for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 31 + i / 65521);
  ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
  close(fd);
  RawFileStream* s = raw_stream_open_file(name);
  ASSERT_NE(s, nullptr);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      RawFileStream* mine = raw_stream_share(s);
      for (int i = 0; i < 200; ++i) {
        const int64_t at = (int64_t(i) * 104729 + t * 7919) * 37 % int64_t(content.size());
        raw_stream_seek(mine, at, SEEK_SET);
        uint8_t bytes[3000];
        const size_t n = raw_stream_read(bytes, 1, sizeof bytes, mine);
        if (n != std::min<size_t>(sizeof bytes, content.size() - size_t(at)) ||
            std::memcmp(bytes, content.data() + at, n) != 0)
          ++wrong;
        raw_stream_seek(mine, at, SEEK_SET);
        if (raw_stream_getc(mine) != content[size_t(at)]) ++wrong;
      }
      raw_stream_close(mine);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  raw_stream_close(s);
  std::remove(name);
}

// Names that are not regular files are refused at once: a FIFO would hold the
// open until some program wrote to it, a folder holds no bytes.
TEST(RawFileStream, FifosAndFoldersAreRefusedWithoutWaiting) {
  char folder[] = "/tmp/halvex-stream-fifo-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/photo.CRW";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string shown;
  auto previous = platform::set_message_box_handler([&](const std::string& t, const std::string&) { shown = t; });
  // A writer opened after two seconds releases an open that waits, so that
  // such an open fails the test instead of hanging it.
  std::atomic<bool> done{false};
  std::atomic<int> released{0};
  const auto start = std::chrono::steady_clock::now();
  std::thread release([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) continue;
      // Succeeds only while a reader holds the FIFO open.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) {
        ++released;
        ::close(writer);
      }
    }
  });
  for (const std::string& path : {fifo, std::string(folder)}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(raw_stream_open_mapped(path, "rb"), nullptr);
    EXPECT_EQ(raw_stream_open_file(path), nullptr);
    EXPECT_EQ(raw_stream_open_whole(path.c_str(), "rb"), nullptr);
    EXPECT_NE(shown.find("Open File failed"), std::string::npos) << shown;
    shown.clear();
  }
  done = true;
  release.join();
  platform::set_message_box_handler(previous);
  EXPECT_EQ(released, 0) << "an open waited for a writer";
  std::remove(fifo.c_str());
  rmdir(folder);
}

TEST(BufferPool, RoundsUpToSixteenBytesAndAligns) {
  for (uint64_t size : {0ull, 1ull, 16ull, 17ull, 1000ull}) {
    void* p = pool_alloc(size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    // The rounded size is usable: write the last byte of it.
    if (size) static_cast<uint8_t*>(p)[((size + 15) & ~15ull) - 1] = 1;
    pool_free(p);
  }
  pool_free(nullptr);
  EXPECT_EQ(pool_alloc(~0ull), nullptr);
}

TEST(BufferPool, TheLastLargeBlockServesTheNextLoad) {
  pool_trim();
  const uint64_t size = uint64_t(48) << 20;
  bool zeroed = false;
  auto* first = static_cast<uint8_t*>(pool_alloc(size, &zeroed));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(zeroed);  // fresh pages
  EXPECT_EQ(first[size - 1], 0);
  first[0] = first[size - 1] = 7;
  pool_free(first);
  // A slightly smaller request reuses the kept block, which is not clear.
  auto* second = static_cast<uint8_t*>(pool_alloc(size - 4096, &zeroed));
  EXPECT_EQ(second, first);
  EXPECT_FALSE(zeroed);
  pool_free(second);
  // One far smaller is not served by it; small blocks come from the heap.
  auto* small = static_cast<uint8_t*>(pool_alloc(1000, &zeroed));
  EXPECT_FALSE(zeroed);
  pool_free(small);
  pool_trim();
  auto* third = static_cast<uint8_t*>(pool_alloc(size, &zeroed));
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(zeroed);
  EXPECT_EQ(third[0], 0);
  pool_free(third);
  pool_trim();
}

// A fresh block, for a buffer that a later step fills, leaves the kept block
// to the next request; a kept block lent for a smaller request gives the
// pages beyond the request back to the system.
TEST(BufferPool, AFreshBlockLeavesTheKeptOneAndALentKeptBlockGivesBackItsTail) {
  pool_trim();
  const uint64_t size = uint64_t(48) << 20, smaller = uint64_t(40) << 20;
  auto* kept = static_cast<uint8_t*>(pool_alloc(size));
  ASSERT_NE(kept, nullptr);
  std::memset(kept, 0x5A, size_t(size));
  pool_free(kept);
  auto* fresh = static_cast<uint8_t*>(pool_alloc_fresh(smaller));
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, kept);
  EXPECT_EQ(fresh[0], 0);
  EXPECT_EQ(fresh[smaller - 1], 0);
  auto* lent = static_cast<uint8_t*>(pool_alloc(smaller));
  EXPECT_EQ(lent, kept);
  // None of the 8 MiB beyond the request is resident.
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size - smaller) / page);
  ASSERT_EQ(mincore(kept + smaller, size_t(size - smaller), resident.data()), 0);
  EXPECT_EQ(std::count(resident.begin(), resident.end(), 0), ptrdiff_t(resident.size()));
  EXPECT_EQ(lent[0], 0x5A);  // the request's own pages are as they were
  pool_free(lent);
  pool_free(fresh);
  pool_trim();
}

// Heap blocks of 64 KiB and more: the largest one released serves every later
// request it holds, so loads of small frames one after another take blocks
// from the heap only when a frame is larger than any before.
TEST(BufferPool, TheLargestHeapBlockServesTheRequestsItHolds) {
  struct Case {
    const char* name;
    std::vector<uint64_t> sizes;  // requested, used and released one after another
    uint64_t obtained;            // blocks taken from the heap
  };
  const Case cases[] = {
      {"the same frame again and again", {300000, 300000, 300000, 300000}, 1},
      {"smaller frames after a larger one", {2 << 20, 100000, 1 << 20, 65536}, 1},
      {"a larger frame takes a block, which then serves the rest", {100000, 2 << 20, 2 << 20, 100000}, 2},
      {"growing frames each take a block", {65536, 131072, 262144}, 3},
      {"requests below 64 KiB come from the heap every time", {1000, 1000, 65535}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pool_trim();
    const uint64_t before = pool_blocks_obtained();
    for (uint64_t size : c.sizes) {
      auto* p = static_cast<uint8_t*>(pool_alloc(size));
      ASSERT_NE(p, nullptr);
      // All of the request is usable.
      std::memset(p, 0x5A, size_t(size));
      pool_free(p);
    }
    EXPECT_EQ(pool_blocks_obtained() - before, c.obtained);
  }
  // A kept block lent out is not lent twice.
  pool_trim();
  const uint64_t before = pool_blocks_obtained();
  void* a = pool_alloc(200000);
  pool_free(a);
  void* b = pool_alloc(200000);
  void* c = pool_alloc(200000);
  EXPECT_EQ(b, a);
  EXPECT_NE(c, b);
  EXPECT_EQ(pool_blocks_obtained() - before, 2u);
  pool_free(b);
  pool_free(c);
  pool_trim();
}

// Short steps forward on a C stream read on rather than seek (a seek drops
// the buffer); what the decoder sees is as after a real seek, also for steps
// that reach or pass the end.
TEST(DecoderInputFile, ShortStepsForwardLeaveTheStreamAsASeek) {
  struct Case {
    int64_t from, to;
    int64_t tell;  // after the step: the memory stream parks steps past its end at the end
    int next;      // the byte read after it
  };
  const Case cases[] = {
      {0, 3, 3, '3'}, {2, 9, 9, '9'}, {4, 10, 10, -1}, {4, 12, 10, -1}, {1, 60, 10, -1}, {0, 100, 10, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    std::string bytes = "0123456789";
    FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    ASSERT_NE(file, nullptr);
    DecoderInput in(file);
    in.seek(c.from, SEEK_SET);
    EXPECT_EQ(in.seek(c.to, SEEK_SET), 0);
    EXPECT_EQ(in.tell(), c.tell);
    EXPECT_FALSE(in.at_end());
    EXPECT_EQ(in.getc(), c.next);
    // Back to the start reads the bytes again.
    in.seek(0, SEEK_SET);
    EXPECT_EQ(in.getc(), '0');
    std::fclose(file);
  }
}

// A seek to where a C stream already is skips the C library (which would
// refill its buffer); what the decoder sees is as after a real seek.
TEST(DecoderInputFile, SeeksToTheCurrentPositionChangeNothing) {
  std::string bytes = "0123456789";
  FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  ASSERT_NE(file, nullptr);
  DecoderInput in(file);
  char b[4] = {};
  ASSERT_EQ(in.read(b, 1, 4), 4u);
  EXPECT_EQ(in.seek(4, SEEK_SET), 0);
  EXPECT_EQ(in.tell(), 4);
  EXPECT_EQ(in.getc(), '4');
  EXPECT_EQ(in.seek(5, SEEK_SET), 0);
  EXPECT_EQ(in.getc(), '5');
  // At the end the seek is a real one: it clears the end-of-file mark.
  EXPECT_EQ(in.read(b, 1, 4), 4u);
  EXPECT_EQ(in.getc(), -1);
  ASSERT_TRUE(in.at_end());
  EXPECT_EQ(in.seek(10, SEEK_SET), 0);
  EXPECT_FALSE(in.at_end());
  EXPECT_EQ(in.tell(), 10);
  // Positions before the start park the stream at its end, from anywhere.
  for (const int64_t from : {0, 3, 10}) {
    in.seek(from, SEEK_SET);
    EXPECT_EQ(in.seek(-1, SEEK_SET), 0);
    EXPECT_EQ(in.tell(), 10) << from;
  }
  std::fclose(file);
}

}  // namespace
}  // namespace halvex
