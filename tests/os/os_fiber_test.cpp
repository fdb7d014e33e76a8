// The fiber layer the coroutines stand on: what a switch keeps, where a
// fiber that ends goes, the guard page below every stack.
#include "os/os_fiber.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cfenv>
#include <cstdint>

namespace {

struct Trip {
  os_fiber* back = nullptr;  // where the fiber switches when it yields
  int step = 0;
};

// Sets its own rounding and checks, after every switch back, that it still
// has it while the thread's fiber kept round-to-nearest.
struct Rounding {
  os_fiber* back = nullptr;
  int inherited = -1;  // rounding the fiber started with
  int kept_x87 = 1;    // its own rounding survived every switch
  unsigned kept_mxcsr = 1;
};

void rounding_entry(void* arg) {
  auto* r = static_cast<Rounding*>(arg);
  r->inherited = std::fegetround();
  std::fesetround(FE_UPWARD);
  for (;;) {
    EXPECT_EQ(os_fiber_switch(r->back), 0);
    if (std::fegetround() != FE_UPWARD) r->kept_x87 = 0;
    if ((_mm_getcsr() & 0x6000u) != 0x4000u) r->kept_mxcsr = 0;
  }
}

TEST(OsFiber, EachFiberKeepsItsOwnFloatingPointControl) {
  os_fiber* self = os_fiber_convert_thread();
  ASSERT_NE(self, nullptr);
  Rounding r;
  r.back = self;
  // A new fiber starts with its creator's control words.
  ASSERT_EQ(std::fesetround(FE_DOWNWARD), 0);
  os_fiber* fiber = os_fiber_create(64 * 1024, rounding_entry, &r);
  ASSERT_EQ(std::fesetround(FE_TONEAREST), 0);
  ASSERT_NE(fiber, nullptr);
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(os_fiber_switch(fiber), 0);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST) << i;
    EXPECT_EQ(_mm_getcsr() & 0x6000u, 0u) << i;
  }
  EXPECT_EQ(r.inherited, FE_DOWNWARD);
  EXPECT_EQ(r.kept_x87, 1);
  EXPECT_EQ(r.kept_mxcsr, 1u);
  EXPECT_EQ(os_fiber_delete(fiber), 0);
}

// ---- the end of a fiber ----------------------------------------------------

struct Chain {
  os_fiber* inner = nullptr;
  int outer_resumed = 0;
  int inner_ran = 0;
};

void inner_returns(void* arg) { static_cast<Chain*>(arg)->inner_ran++; }

void outer_entry(void* arg) {
  auto* chain = static_cast<Chain*>(arg);
  // The inner fiber's entry returns: the switch comes back here.
  if (os_fiber_switch(chain->inner) == 0) chain->outer_resumed++;
  // Switching to a finished fiber is refused at once.
  if (os_fiber_switch(chain->inner) == -1) chain->outer_resumed++;
}

TEST(OsFiber, AnEntryThatReturnsGoesBackToTheFiberThatSwitchedToIt) {
  os_fiber* self = os_fiber_convert_thread();
  Chain chain;
  chain.inner = os_fiber_create(0, inner_returns, &chain);
  os_fiber* outer = os_fiber_create(0, outer_entry, &chain);
  ASSERT_NE(chain.inner, nullptr);
  ASSERT_NE(outer, nullptr);
  ASSERT_EQ(os_fiber_switch(outer), 0);
  EXPECT_EQ(os_fiber_current(), self);
  EXPECT_EQ(chain.inner_ran, 1);
  EXPECT_EQ(chain.outer_resumed, 2);
  EXPECT_TRUE(os_fiber_finished(chain.inner));
  EXPECT_TRUE(os_fiber_finished(outer));
  EXPECT_EQ(os_fiber_switch(outer), -1);
  EXPECT_EQ(os_fiber_switch(self), -1) << "switching to itself";
  EXPECT_EQ(os_fiber_switch(nullptr), -1);
  EXPECT_EQ(os_fiber_delete(self), -1) << "the thread's fiber is never deleted";
  EXPECT_EQ(os_fiber_delete(chain.inner), 0);
  EXPECT_EQ(os_fiber_delete(outer), 0);
  EXPECT_EQ(os_fiber_delete(nullptr), 0);
}

// ---- the stack -------------------------------------------------------------

TEST(OsFiber, StackIsWholePagesAndAtLeastTheMinimum) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  struct Case {
    size_t asked, expect;
  } cases[] = {
      {0, k_os_fiber_stack_min},
      {64 * 1024, k_os_fiber_stack_min},
      {k_os_fiber_stack_min, k_os_fiber_stack_min},
      {3 * k_os_fiber_stack_min + 1, 3 * k_os_fiber_stack_min + page},
  };
  for (const Case& c : cases) {
    os_fiber* fiber = os_fiber_create(c.asked, inner_returns, nullptr);
    ASSERT_NE(fiber, nullptr) << c.asked;
    void* lowest = nullptr;
    size_t bytes = 0;
    ASSERT_EQ(os_fiber_stack(fiber, &lowest, &bytes), 0);
    EXPECT_EQ(bytes, c.expect) << c.asked;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(lowest) % page, 0u);
    EXPECT_EQ(os_fiber_delete(fiber), 0);
  }
  EXPECT_EQ(os_fiber_stack(os_fiber_convert_thread(), nullptr, nullptr), -1);
}

struct Poke {
  os_fiber* back;
  volatile char* where;
};

void poke_entry(void* arg) {
  auto* poke = static_cast<Poke*>(arg);
  *poke->where = 1;
  EXPECT_EQ(os_fiber_switch(poke->back), 0);
}

// Touches one byte from inside a fiber and comes back.
void poke_from_fiber(long offset_from_lowest) {
  os_fiber* self = os_fiber_convert_thread();
  Poke poke{self, nullptr};
  os_fiber* fiber = os_fiber_create(0, poke_entry, &poke);
  void* lowest = nullptr;
  EXPECT_EQ(os_fiber_stack(fiber, &lowest, nullptr), 0);
  poke.where = static_cast<volatile char*>(lowest) + offset_from_lowest;
  EXPECT_EQ(os_fiber_switch(fiber), 0);
  EXPECT_EQ(os_fiber_delete(fiber), 0);
}

volatile int g_depth_sink;
volatile int g_deeper = 1;

int recurse(int depth) {
  volatile char frame[4096];
  frame[0] = char(depth);
  g_depth_sink = frame[0];
  return g_deeper ? recurse(depth + 1) + frame[0] : 0;
}

void recurse_entry(void*) { g_depth_sink = recurse(0); }

TEST(OsFiberDeathTest, AnOverflowFaultsOnTheGuardPage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The lowest byte of the stack is usable; the one below it faults.
  poke_from_fiber(0);
  EXPECT_DEATH(poke_from_fiber(-1), "");
  EXPECT_DEATH(
      {
        os_fiber_convert_thread();
        (void)os_fiber_switch(os_fiber_create(0, recurse_entry, nullptr));
      },
      "");
}

}  // namespace
