// The drive program's routines under test one at a time: a routine called
// as a CALL would call it, its return address held by a stub that no
// routine of the program owns, run instruction by instruction until it
// returns there, with every port write it makes noted and port 0x2C's
// switches reading what the test says.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "drive/program/drive_native.h"

namespace kt_test {

// Where the called routine returns to: a pc in the ROM tables between the
// timer task's code and the self-tests, which no routine owns.
constexpr uint16_t k_drive_return_pc = 0x4800;

struct drive_port_write {
  uint8_t port;
  uint8_t byte;
  int64_t cy;  // cy when the write was made, the OUT's own cost not yet charged
  bool operator==(const drive_port_write&) const = default;
};

// A board reset on an image, the tables in use the program's (or those a
// test injects after), the writes watched for the harness's life.
class drive_calls {
 public:
  explicit drive_calls(const std::vector<uint8_t>& image, uint8_t dip1 = 0xEF, uint8_t dip2 = 0xFF);
  ~drive_calls();
  drive_calls(const drive_calls&) = delete;
  drive_calls& operator=(const drive_calls&) = delete;

  // What port 0x2C reads from now on.
  void switches(uint8_t byte);
  // Calls the routine at entry and runs it until it returns: true when it
  // did within max_t T-states (its T-states in last_t()). The stack is
  // moved to the top of RAM first.
  bool call(uint16_t entry, int64_t max_t = 200000);
  // The call's set-up alone (stack, return address, PC), for a routine
  // whose last call returns elsewhere; run_to then runs it.
  void enter(uint16_t entry);
  // Runs from PC until it reaches stop (before performing it) or the
  // program leaves its routines, taking the NMI where the timer runs and
  // it is due: true when it reached stop.
  bool run_to(uint16_t stop, int64_t max_t);
  int64_t last_t() const { return last_t_; }
  // The port writes since the last call (or clear), in order.
  std::vector<drive_port_write>& writes();
  // Those of one port, bytes only.
  std::vector<uint8_t> writes_to(uint8_t port) const;
  void clear();

 private:
  int64_t last_t_ = 0;
};

}  // namespace kt_test
