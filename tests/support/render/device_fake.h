// A recording stand-in for a GPU back end: a row of the device-operations
// record that notes every call in order, keeps the bytes of every buffer
// and texture it made so that a test can compare them, and answers what the
// test tells it to. Its draw hook stands where the picture composition will
// be and notes the pictures it is handed; it can hold the render thread
// until the test lets it go. Safe to call from the render thread while a
// test reads it. Its tag is "fake", so the core's lines about it open with
// "[fake]".
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "render/device.h"

struct pk_picture;

namespace kt_test {

struct device_fake {
  // ---- what the core is answered ----
  int back_width = 800, back_height = 600;
  int fail_creates = 0;  // this many next creations (buffers, textures, targets) give {0}
  int fail_after = 0;    // ... once this many more have been made
  int fill_result = 1;   // fill_dynamic and write_texture
  int idle_result = 1;   // wait_idle
  int hold_draws = 0;    // 1: draw_frame waits until release_draws
  int map_result = 1;    // map_write
  // Queries: a timestamp reads the tick count, which then moves on by
  // tick_step; results are ready when queries_ready is 1.
  uint64_t ticks = 0, tick_step = 1000, frequency = 1000000;
  int queries_ready = 1, disjoint = 0;
  int back_buffer_result = 1;  // back_buffer_size
  // Programs by name that do not compile, and layouts check_layout refuses.
  std::set<std::string> failing_programs;
  std::set<int> refused_layouts;
  // What read_back answers: these pixels when they are width x height
  // (else zeros), or 0 when read_back_result is 0.
  std::vector<uint32_t> back_pixels;
  int read_back_result = 1;
  // Called at every read_back before it answers, without the fake's lock,
  // so that a test can look at the core's state at that moment.
  std::function<void()> on_read_back;
  // What read_texture answers: the texture's bytes as written, or 0 when
  // read_texture_result is 0.
  int read_texture_result = 1;
  // With check_owner, every call from a thread other than the one that
  // took the device last (fake_device_thread) is counted.
  int check_owner = 0;

  // ---- what the core did ----
  // Calls in order, as "create_buffer vertex 92274688 init 880 -> 1",
  // "release_buffer 1", "write_buffer 1 at 88 bytes 176",
  // "fill_dynamic 3 bytes 800", "create_texture r32ui 4096x9 dynamic -> 2",
  // "write_texture 2 at 0,0 4096x1 pitch 16384",
  // "read_texture 2 at 0,0 2048x2048 pitch 4096", "wait_idle 500",
  // "resize_back_buffer 640x480", "create_target 320x240 depth 1 -> 4",
  // "release_target 4", "present 1",
  // "map_write 5 at 256 bytes 88 discard 0",
  // "copy_buffer 1 at 176 from 5 at 256 bytes 88",
  // "create_query timestamp -> 6", "begin_query 6", "end_query 6",
  // "query_result 6"; the draw hook adds
  // "draw_frame field 7 new 1 shot 0 3d 1 direct 0". Entries that only
  // bind or set state are noted by name and arguments the same way.
  std::vector<std::string> calls;
  // Writes outside a buffer's or texture's size (a fault of the caller).
  int faults = 0;
  // Every block written into a constants buffer, in order.
  std::vector<std::vector<uint8_t>> constant_fills;
  // Calls from a thread that did not hold the device (with check_owner),
  // and the device's hand-overs as "take" and "give" with the thread.
  int wrong_thread_calls = 0;
  std::thread::id owner;
  std::vector<std::pair<int, std::thread::id>> hand_overs;
  // The contents of every live buffer and texture by handle.
  std::map<uint32_t, std::vector<uint8_t>> buffers;
  std::map<uint32_t, std::vector<uint8_t>> textures;
  // The pictures the draw hook was handed: field, new picture, and the
  // first canvas pixel (0 when none).
  struct drawn {
    uint64_t field;
    int new_picture, shot, has_3d, direct;
    uint32_t first_pixel;
  };
  std::vector<drawn> pictures;
  int draws_waiting = 0;  // draw_frame calls held now

  // How many calls begin with the text.
  int count(const std::string& prefix) const;
  // The calls that begin with the text, in order.
  std::vector<std::string> matching(const std::string& prefix) const;

  mutable std::mutex lock;
  std::condition_variable changed;
};

// A fresh fake; its row. The previous fake's contents are dropped.
const render_device_ops* fresh_fake_device();
device_fake& fake_device();
// The hook that notes pictures (pk_setup::draw_frame).
void fake_draw_frame(const pk_picture* picture);
// Lets held draws go on; later draws are held again while hold_draws is 1.
void release_draws();
// The device hand-over (pk_setup::device_thread, rc_backend::attach): the
// calling thread takes the device (1) or gives it up (0).
void fake_device_thread(int on);
// The live objects the fake holds (buffers, textures, targets, queries;
// programs are not counted, as the record cannot release them).
int fake_live_objects();
// Runs f on the fake under its lock (the render thread may be calling it).
template <class F>
auto with_fake(F f) {
  device_fake& fake = fake_device();
  std::lock_guard<std::mutex> hold(fake.lock);
  return f(fake);
}

}  // namespace kt_test
