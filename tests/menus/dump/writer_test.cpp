// The writer thread; these tests run under ThreadSanitizer too
// (scripts/tsan_test.sh).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "menus/dump/dump_writer.h"
#include "tests/menus/dump/dump_fixture.h"
#include "tests/support/runtime/files.h"

namespace {

using dump_test::DumpTest;
using DumpWriter = DumpTest;

// A job of a width x height picture whose pixel i is (i, 2i, 3i, 255),
// with raw bytes and an index line when asked for.
dump_job picture_job(const std::string& png, int width, int height, const std::string& raw = "",
                     const std::string& line = "") {
  dump_job job;
  job.png_path = png;
  job.width = width;
  job.height = height;
  job.rgba.reset(new uint8_t[size_t(4) * width * height]);
  for (int i = 0; i < width * height; i++) {
    job.rgba[4 * i] = uint8_t(i);
    job.rgba[4 * i + 1] = uint8_t(2 * i);
    job.rgba[4 * i + 2] = uint8_t(3 * i);
    job.rgba[4 * i + 3] = 255;
  }
  if (!raw.empty()) {
    job.raw_path = raw;
    job.raw_size = 10;
    job.raw.reset(new uint8_t[10]);
    for (int i = 0; i < 10; i++) job.raw[i] = uint8_t(100 + i);
  }
  if (!line.empty()) {
    job.index_path = "index.csv";
    job.index_text = line;
  }
  return job;
}

// A job that writes nothing: it only takes its place in the ring.
bool push_empty() {
  dump_job job;
  return dump_writer_push(job);
}

TEST_F(DumpWriter, AJobIsWrittenWholeThroughATemporaryFile) {
  ASSERT_EQ(dump_writer_start(), 1);
  dump_job job = picture_job("p.png", 5, 3, "p.rgba", "one\n");
  ASSERT_TRUE(dump_writer_push(job));
  EXPECT_FALSE(job.rgba);  // moved to the writer
  dump_job second = picture_job("q.png", 2, 2, "", "two\n");
  ASSERT_TRUE(dump_writer_push(second));
  drain();
  EXPECT_EQ(dump_test::folder_names("."),
            (std::vector<std::string>{"index.csv", "p.png", "p.rgba", "q.png"}));  // no .tmp left
  const std::string png = kt_test::file_bytes("p.png");
  ASSERT_GE(png.size(), 33u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 6);  // colour type: RGBA
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(dump_test::read_png("p.png", &w, &h, &rgba));
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(rgba[4 * 7 + 2], 21);  // row 1, column 2: pixel 7, blue 3 x 7
  EXPECT_EQ(kt_test::file_bytes("p.rgba"), "defghijklm");
  EXPECT_EQ(kt_test::file_bytes("index.csv"), "one\ntwo\n");
}

TEST_F(DumpWriter, AFileIsReplacedWholeOrNotAtAll) {
  ASSERT_EQ(dump_writer_start(), 1);
  dump_job first = picture_job("p.png", 4, 4);
  ASSERT_TRUE(dump_writer_push(first));
  drain();
  const std::string old = kt_test::file_bytes("p.png");
  // The temporary file's name is taken by a folder that cannot be removed:
  // the old file stays as it was.
  ASSERT_EQ(::mkdir("p.png.tmp", 0777), 0);
  ASSERT_EQ(::mkdir("p.png.tmp/inside", 0777), 0);
  dump_job second = picture_job("p.png", 9, 9);
  ASSERT_TRUE(dump_writer_push(second));
  drain();
  EXPECT_EQ(kt_test::file_bytes("p.png"), old);
  // A folder that is not there: nothing is written, nothing stays behind.
  dump_job third = picture_job("gone/p.png", 2, 2, "gone/p.rgba", "kept\n");
  ASSERT_TRUE(dump_writer_push(third));
  drain();
  EXPECT_FALSE(dump_test::file_exists("gone"));
  EXPECT_EQ(kt_test::file_bytes("index.csv"), "kept\n");
}

TEST_F(DumpWriter, TheRingHolds512Jobs) {
  ASSERT_EQ(dump_writer_start(), 1);
  dump_writer_test_hold(true);
  for (size_t i = 0; i < k_dump_queue_jobs; i++) ASSERT_TRUE(push_empty()) << i;
  EXPECT_EQ(dump_writer_queued(), k_dump_queue_jobs);
  dump_job refused = picture_job("r.png", 1, 1);
  EXPECT_FALSE(dump_writer_push(refused));
  EXPECT_TRUE(refused.rgba);  // still the caller's
  EXPECT_FALSE(dump_writer_drain(std::chrono::milliseconds(20)));
  dump_writer_test_hold(false);
  drain();
  EXPECT_EQ(dump_writer_queued(), 0u);
  EXPECT_TRUE(dump_writer_push(refused));
  drain();
  EXPECT_TRUE(dump_test::file_exists("r.png"));
}

TEST_F(DumpWriter, StopJoinsTheWriterAndDropsWhatWaits) {
  ASSERT_EQ(dump_writer_start(), 1);
  EXPECT_EQ(dump_writer_running(), 1);
  dump_writer_test_hold(true);
  for (int i = 0; i < 3; i++) {
    dump_job job = picture_job("s" + std::to_string(i) + ".png", 1, 1);
    ASSERT_TRUE(dump_writer_push(job));
  }
  EXPECT_EQ(dump_writer_stop(), 3u);
  EXPECT_EQ(dump_writer_running(), 0);
  EXPECT_EQ(dump_writer_queued(), 0u);
  EXPECT_TRUE(dump_test::folder_names(".").empty());
  // A stopped writer takes nothing; started again, it writes.
  dump_job job = picture_job("t.png", 1, 1);
  EXPECT_FALSE(dump_writer_push(job));
  ASSERT_EQ(dump_writer_start(), 1);
  EXPECT_TRUE(dump_writer_push(job));
  drain();
  EXPECT_TRUE(dump_test::file_exists("t.png"));
}

// The game thread queues while the writer writes: every line arrives, in
// the order queued.
TEST_F(DumpWriter, JobsQueuedWhileTheWriterWritesAllArriveInOrder) {
  ASSERT_EQ(dump_writer_start(), 1);
  std::string expected;
  for (int i = 0; i < 2000; i++) {
    const std::string line = std::to_string(i) + "\n";
    dump_job job = picture_job(i % 100 == 0 ? "pic" + std::to_string(i) + ".png" : "", 3, 3, "", line);
    while (!dump_writer_push(job)) ASSERT_TRUE(dump_writer_drain(std::chrono::seconds(60)));
    expected += line;
  }
  drain();
  EXPECT_EQ(kt_test::file_bytes("index.csv"), expected);
  EXPECT_TRUE(dump_test::file_exists("pic1900.png"));
}

TEST(DumpPng, NoPictureNoBytes) {
  uint8_t pixel[4] = {1, 2, 3, 4};
  EXPECT_TRUE(dump_png_bytes(nullptr, 1, 1).empty());
  EXPECT_TRUE(dump_png_bytes(pixel, 0, 1).empty());
  EXPECT_FALSE(dump_png_bytes(pixel, 1, 1).empty());
}

}  // namespace
