// The asset dump's writer: a ring of jobs that the game thread fills and a
// thread of this module empties, encoding each job's pixels as a PNG file,
// writing its raw bytes and appending its index lines. A PNG or raw file
// is written to "<path>.tmp" first and renamed over the old file only once
// it is whole, so a file is never left half written. The module starts the
// thread, stops it and joins it (asset_dump_shutdown, through
// dump_writer_stop); the jobs are the only thing the two threads share.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// At most this many jobs wait.
constexpr size_t k_dump_queue_jobs = 512;

// One job: every part is optional (an empty path or a null buffer skips
// it). The buffers are the job's own and go to the writer with it.
struct dump_job {
  std::string png_path;
  std::unique_ptr<uint8_t[]> rgba;  // width x height pixels of 4 bytes: red, green, blue, alpha
  int width = 0;
  int height = 0;
  std::string raw_path;
  std::unique_ptr<uint8_t[]> raw;
  size_t raw_size = 0;
  std::string index_path;
  std::string index_text;  // appended to index_path as it is
};

// How a scan hands a job on: true when the job was taken (it is then moved
// out of); false when the queue is full, and the job is left to the caller.
using dump_push_fn = bool (*)(dump_job& job);

// Starts the writer thread unless it runs: 1 when it runs.
int dump_writer_start();
[[nodiscard]] int dump_writer_running();
// Game thread: queues the job when fewer than k_dump_queue_jobs wait and the
// writer runs, and wakes the writer. A dump_push_fn.
bool dump_writer_push(dump_job& job);
// Waits until no job waits and the writer is idle, or the limit passes:
// true when it drained.
bool dump_writer_drain(std::chrono::milliseconds limit);
// Jobs waiting, the one being written not counted.
[[nodiscard]] size_t dump_writer_queued();
// Stops the writer after the job it is writing, joins it and frees the
// jobs still waiting; answers how many those were.
size_t dump_writer_stop();

// Writes one job now, on the calling thread, as the writer does.
void dump_write_job(const dump_job& job);
// The PNG file's bytes (8-bit RGBA, rows top first) of width x height
// pixels, as stb_image_write encodes them with its own filter choice per
// row and compression level 8; empty when it cannot.
std::string dump_png_bytes(const uint8_t* rgba, int width, int height);

// Tests only: while held, the writer takes no job, so a test can fill the
// ring.
void dump_writer_test_hold(bool held);
