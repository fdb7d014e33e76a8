#include "runtime/core/coro.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

constexpr uint64_t k_stack = 64 * 1024;

// What a counting coroutine shows its owner.
struct counter_view {
  int starts = 0;    // times the routine began
  int steps = 0;     // slices since it began
  uint64_t sum = 0;  // folded from its locals, checked against a model
  int restart = 0;   // the routine asks its owner to re-create it
};

// The record comes first so the routine can find its view from the record.
struct counter_coro {
  kt_coro coro{};
  counter_view view;
};

// Keeps its state in locals of several kinds (an array, a double, a
// pointer): a switch that lost a callee-saved register or stack slot shows
// up in the sum or the steps.
void counting_routine(kt_coro* coro) {
  auto* self = reinterpret_cast<counter_coro*>(coro);
  self->view.starts++;
  uint64_t locals[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  double scale = 0.5;
  counter_view* view = &self->view;
  for (int step = 1;; step++) {
    for (uint64_t& l : locals) l = l * 3 + uint64_t(step);
    scale *= 2.0;
    uint64_t sum = uint64_t(scale);
    for (uint64_t l : locals) sum += l;
    view->steps = step;
    view->sum = sum;
    if (step == 3) view->restart = 1;
    kt_coro_yield(coro);
  }
}

// The sum counting_routine reports after `steps` slices.
uint64_t model_sum(int steps) {
  uint64_t locals[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  double scale = 0.5;
  uint64_t sum = 0;
  for (int step = 1; step <= steps; step++) {
    for (uint64_t& l : locals) l = l * 3 + uint64_t(step);
    scale *= 2.0;
    sum = uint64_t(scale);
    for (uint64_t l : locals) sum += l;
  }
  return sum;
}

// ---- resume and yield ------------------------------------------------------

TEST(Coro, DoesNotRunUntilResumedThenContinuesAfterEachYield) {
  counter_coro c;
  ASSERT_EQ(kt_coro_create(&c.coro, k_stack, counting_routine), &c.coro);
  EXPECT_EQ(c.view.starts, 0);
  // The resumer's own locals must survive the switches too.
  uint64_t mine = 0x1234567890ABCDEFull;
  for (int step = 1; step <= 20; step++) {
    kt_coro_resume(&c.coro);
    ASSERT_EQ(c.view.starts, 1);
    ASSERT_EQ(c.view.steps, step);
    ASSERT_EQ(c.view.sum, model_sum(step)) << step;
    mine = mine * 31 + uint64_t(step);
  }
  EXPECT_EQ(c.coro.routine, counting_routine);
  EXPECT_EQ(c.coro.stack_size, k_stack);
  EXPECT_EQ(c.coro.resumer, os_fiber_current());
  uint64_t expect = 0x1234567890ABCDEFull;
  for (int step = 1; step <= 20; step++) expect = expect * 31 + uint64_t(step);
  EXPECT_EQ(mine, expect);
  EXPECT_EQ(kt_coro_destroy(&c.coro), 0);
}

TEST(Coro, AllocatesAZeroedRecordWhenGivenNone) {
  kt_coro* coro = kt_coro_create(nullptr, k_stack, counting_routine);
  ASSERT_NE(coro, nullptr);
  EXPECT_EQ(coro->routine, counting_routine);
  EXPECT_EQ(coro->stack_size, k_stack);
  EXPECT_EQ(coro->resumer, nullptr);
  EXPECT_NE(coro->fiber, nullptr);
  EXPECT_EQ(kt_coro_destroy(coro), 0);
  EXPECT_EQ(coro->fiber, nullptr);
  std::free(coro);
}

// ---- re-creation -----------------------------------------------------------

// The owner's restart: the routine asks and yields, the owner re-creates the
// same record, and the next resume begins the routine again on a fresh
// stack. Re-creating one that never ran, or one whose routine returned, makes
// it just as ready.
TEST(Coro, RecreationStartsTheRoutineOver) {
  counter_coro c;
  ASSERT_NE(kt_coro_create(&c.coro, k_stack, counting_routine), nullptr);
  for (int round = 1; round <= 3; round++) {
    while (!c.view.restart) kt_coro_resume(&c.coro);
    EXPECT_EQ(c.view.steps, 3);
    c.view.restart = 0;
    EXPECT_EQ(kt_coro_create(&c.coro, k_stack, counting_routine), &c.coro);
    EXPECT_EQ(c.view.starts, round) << "re-creating must not run it";
    kt_coro_resume(&c.coro);
    EXPECT_EQ(c.view.starts, round + 1);
    EXPECT_EQ(c.view.steps, 1);
    EXPECT_EQ(c.view.sum, model_sum(1));
  }
  // Never resumed since its creation.
  ASSERT_NE(kt_coro_create(&c.coro, k_stack, counting_routine), nullptr);
  ASSERT_NE(kt_coro_create(&c.coro, k_stack, counting_routine), nullptr);
  kt_coro_resume(&c.coro);
  EXPECT_EQ(c.view.starts, 5);
  EXPECT_EQ(c.view.steps, 1);
  EXPECT_EQ(kt_coro_destroy(&c.coro), 0);
}

// ---- a routine that returns ------------------------------------------------

struct returning_coro {
  kt_coro coro{};
  kt_coro* inner = nullptr;  // resumed just before the routine returns
  int runs = 0;
  int after_yield = 0;
};

void returns_after_one_yield(kt_coro* coro) {
  auto* self = reinterpret_cast<returning_coro*>(coro);
  self->runs++;
  kt_coro_yield(coro);
  self->after_yield++;
  if (self->inner) kt_coro_resume(self->inner);
}

// Whether or not it resumed another coroutine last (whose yield was the
// last switch into it), a routine that returns comes back to its resumer.
TEST(Coro, ARoutineThatReturnsGoesBackToItsResumerAndStaysFinished) {
  for (bool with_inner : {false, true}) {
    counter_coro inner;
    ASSERT_NE(kt_coro_create(&inner.coro, k_stack, counting_routine), nullptr);
    returning_coro r;
    r.inner = with_inner ? &inner.coro : nullptr;
    ASSERT_NE(kt_coro_create(&r.coro, k_stack, returns_after_one_yield), nullptr);
    kt_coro_resume(&r.coro);
    EXPECT_FALSE(kt_coro_finished(&r.coro));
    CaptureStderr();
    kt_coro_resume(&r.coro);  // runs to the routine's end and comes back here
    EXPECT_NE(GetCapturedStderr().find("[coro]"), std::string::npos);
    EXPECT_TRUE(kt_coro_finished(&r.coro));
    EXPECT_EQ(r.after_yield, 1);
    EXPECT_EQ(inner.view.steps, with_inner ? 1 : 0);
    for (int i = 0; i < 3; i++) kt_coro_resume(&r.coro);  // return at once
    EXPECT_EQ(r.runs, 1);
    EXPECT_EQ(r.after_yield, 1);
    // Re-creation brings it back.
    ASSERT_NE(kt_coro_create(&r.coro, k_stack, returns_after_one_yield), nullptr);
    EXPECT_FALSE(kt_coro_finished(&r.coro));
    kt_coro_resume(&r.coro);
    EXPECT_EQ(r.runs, 2);
    EXPECT_EQ(kt_coro_destroy(&r.coro), 0);
    EXPECT_EQ(kt_coro_destroy(&inner.coro), 0);
  }
}

// A coroutine that leaves goes back to its resumer for good, saying
// nothing: later resumes return at once. Outside it, leave is ignored.
struct leaving_coro {
  kt_coro coro{};
  int runs = 0;
  int inside = 0;
  int past_leave = 0;
};

void leaves_after_one_run(kt_coro* coro) {
  auto* self = reinterpret_cast<leaving_coro*>(coro);
  self->runs++;
  self->inside = kt_coro_inside(coro);
  kt_coro_leave(coro);
  self->past_leave++;
}

TEST(Coro, ACoroutineThatLeavesIsNeverRunAgain) {
  leaving_coro l;
  ASSERT_NE(kt_coro_create(&l.coro, k_stack, leaves_after_one_run), nullptr);
  EXPECT_FALSE(kt_coro_inside(&l.coro));
  CaptureStderr();
  kt_coro_resume(&l.coro);
  for (int i = 0; i < 3; i++) kt_coro_resume(&l.coro);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(l.runs, 1);
  EXPECT_EQ(l.inside, 1);
  EXPECT_EQ(l.past_leave, 0);
  EXPECT_TRUE(kt_coro_finished(&l.coro));
  CaptureStderr();
  kt_coro_leave(&l.coro);
  EXPECT_NE(GetCapturedStderr().find("leave from outside"), std::string::npos);
  EXPECT_EQ(kt_coro_destroy(&l.coro), 0);
}

// ---- threads ---------------------------------------------------------------

// A thread that has never been a fiber is converted by its first resume,
// and that resume and the later ones behave as on any other thread. The
// coroutine was made on the main thread and now belongs to this one.
TEST(Coro, FirstResumeOnAFreshThreadConvertsItOnce) {
  counter_coro c;
  ASSERT_NE(kt_coro_create(&c.coro, k_stack, counting_routine), nullptr);
  int was_fiber = -1, is_fiber = -1;
  os_fiber* first_resumer = nullptr;
  os_fiber* last_resumer = nullptr;
  int steps_seen[3] = {};
  std::thread driver([&] {
    was_fiber = os_fiber_is_thread_fiber();
    for (int& seen : steps_seen) {
      kt_coro_resume(&c.coro);
      seen = c.view.steps;
      if (!first_resumer) first_resumer = c.coro.resumer;
    }
    last_resumer = c.coro.resumer;
    is_fiber = os_fiber_is_thread_fiber();
  });
  driver.join();
  EXPECT_EQ(was_fiber, 0);
  EXPECT_EQ(is_fiber, 1);
  EXPECT_EQ(steps_seen[0], 1);
  EXPECT_EQ(steps_seen[1], 2);
  EXPECT_EQ(steps_seen[2], 3);
  EXPECT_EQ(c.view.sum, model_sum(3));
  EXPECT_NE(first_resumer, nullptr);
  EXPECT_EQ(first_resumer, last_resumer) << "the thread is converted once";
  EXPECT_EQ(kt_coro_destroy(&c.coro), 0);
}

// Each thread drives coroutines of its own at the same time as the others.
TEST(Coro, ThreadsDriveTheirOwnCoroutinesSideBySide) {
  constexpr int k_threads = 4;
  constexpr int k_steps = 500;
  counter_coro coros[k_threads];
  int final_steps[k_threads] = {};
  uint64_t final_sum[k_threads] = {};
  for (auto& c : coros) ASSERT_NE(kt_coro_create(&c.coro, k_stack, counting_routine), nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < k_steps; i++) kt_coro_resume(&coros[t].coro);
      final_steps[t] = coros[t].view.steps;
      final_sum[t] = coros[t].view.sum;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < k_threads; t++) {
    EXPECT_EQ(final_steps[t], k_steps) << t;
    EXPECT_EQ(final_sum[t], model_sum(k_steps)) << t;
    EXPECT_EQ(kt_coro_destroy(&coros[t].coro), 0);
  }
}

// ---- many at once, and nesting ---------------------------------------------

struct numbered_coro {
  kt_coro coro{};
  int id = 0;
  int turns = 0;
  int wrong = 0;  // set when a slice found another coroutine's state
};

void numbered_routine(kt_coro* coro) {
  auto* self = reinterpret_cast<numbered_coro*>(coro);
  const int id = self->id;
  int mine = id * 1000;
  for (;;) {
    mine++;
    self->turns++;
    if (mine != id * 1000 + self->turns || self->id != id) self->wrong = 1;
    kt_coro_yield(coro);
  }
}

TEST(Coro, ManyCoroutinesAliveAtOnceKeepTheirOwnStacks) {
  constexpr int k_count = 300;
  constexpr int k_rounds = 5;
  std::vector<numbered_coro> coros(k_count);
  for (int i = 0; i < k_count; i++) {
    coros[i].id = i;
    ASSERT_NE(kt_coro_create(&coros[i].coro, k_stack, numbered_routine), nullptr) << i;
  }
  for (int round = 1; round <= k_rounds; round++) {
    // Forwards on odd rounds, backwards on even ones.
    for (int n = 0; n < k_count; n++) {
      int i = round % 2 ? n : k_count - 1 - n;
      kt_coro_resume(&coros[i].coro);
    }
  }
  for (const numbered_coro& c : coros) {
    EXPECT_EQ(c.turns, k_rounds) << c.id;
    EXPECT_EQ(c.wrong, 0) << c.id;
  }
  for (numbered_coro& c : coros) EXPECT_EQ(kt_coro_destroy(&c.coro), 0);
}

// A coroutine that resumes another: the inner one's yield comes back to the
// outer coroutine, not to the thread.
struct traced_coro {
  kt_coro coro{};
  std::vector<std::string>* trace = nullptr;
  kt_coro* inner = nullptr;
};

void inner_routine(kt_coro* coro) {
  auto* self = reinterpret_cast<traced_coro*>(coro);
  for (;;) {
    self->trace->push_back("inner");
    kt_coro_yield(coro);
  }
}

void outer_routine(kt_coro* coro) {
  auto* self = reinterpret_cast<traced_coro*>(coro);
  for (;;) {
    self->trace->push_back("outer before");
    kt_coro_resume(self->inner);
    self->trace->push_back("outer after");
    kt_coro_yield(coro);
  }
}

TEST(Coro, ACoroutineCanResumeAnotherAndGetsItsYield) {
  std::vector<std::string> trace;
  traced_coro inner, outer;
  inner.trace = outer.trace = &trace;
  outer.inner = &inner.coro;
  ASSERT_NE(kt_coro_create(&inner.coro, k_stack, inner_routine), nullptr);
  ASSERT_NE(kt_coro_create(&outer.coro, k_stack, outer_routine), nullptr);
  kt_coro_resume(&outer.coro);
  trace.push_back("thread");
  kt_coro_resume(&outer.coro);
  EXPECT_EQ(trace, (std::vector<std::string>{"outer before", "inner", "outer after", "thread",
                                             "outer before", "inner", "outer after"}));
  EXPECT_EQ(inner.coro.resumer, outer.coro.fiber);
  EXPECT_EQ(kt_coro_destroy(&inner.coro), 0);
  EXPECT_EQ(kt_coro_destroy(&outer.coro), 0);
}

// ---- misuse and failures ---------------------------------------------------

struct misuse_coro {
  kt_coro coro{};
  kt_coro* recreated = &coro;
  int destroyed = 0;
  int resumed_self = 0;
};

// From inside itself: re-creating, destroying and resuming itself are all
// refused, and it goes on running.
void misusing_routine(kt_coro* coro) {
  auto* self = reinterpret_cast<misuse_coro*>(coro);
  self->recreated = kt_coro_create(coro, k_stack, misusing_routine);
  self->destroyed = kt_coro_destroy(coro);
  kt_coro_resume(coro);
  self->resumed_self = 1;
  for (;;) kt_coro_yield(coro);
}

TEST(Coro, MisuseIsRefusedAndLeavesTheCoroutineRunning) {
  misuse_coro m;
  ASSERT_NE(kt_coro_create(&m.coro, k_stack, misusing_routine), nullptr);
  CaptureStderr();
  kt_coro_resume(&m.coro);
  kt_coro_yield(&m.coro);  // not inside it: ignored
  std::string log = GetCapturedStderr();
  EXPECT_EQ(m.recreated, nullptr);
  EXPECT_EQ(m.destroyed, -1);
  EXPECT_EQ(m.resumed_self, 1);
  EXPECT_NE(log.find("re-create itself"), std::string::npos) << log;
  EXPECT_NE(log.find("destroyed while it runs"), std::string::npos) << log;
  EXPECT_NE(log.find("yield from outside"), std::string::npos) << log;
  kt_coro_resume(&m.coro);  // still alive and well
  EXPECT_EQ(kt_coro_destroy(&m.coro), 0);
  EXPECT_EQ(kt_coro_destroy(&m.coro), 0) << "a record without a fiber";
  kt_coro_resume(&m.coro);  // without a fiber: nothing happens
  kt_coro_resume(nullptr);
}

TEST(Coro, AFiberThatCannotBeMadeIsAResultNotACrash) {
  struct Case {
    const char* what;
    bool pass_record;
    uint64_t stack;
    kt_coro_fn routine;
    const char* message;
  } cases[] = {
      {"impossible stack, new record", false, uint64_t(1) << 62, counting_routine,
       "cannot make a coroutine with a"},
      {"impossible stack, old record", true, uint64_t(1) << 62, counting_routine,
       "cannot make a coroutine with a"},
      {"stack size that overflows", true, UINT64_MAX, counting_routine,
       "cannot make a coroutine with a"},
      {"no routine", true, k_stack, nullptr, "without a routine"},
  };
  for (const Case& c : cases) {
    counter_coro record;
    ASSERT_NE(kt_coro_create(&record.coro, k_stack, counting_routine), nullptr);
    kt_coro_resume(&record.coro);
    CaptureStderr();
    kt_coro* got = kt_coro_create(c.pass_record ? &record.coro : nullptr, c.stack, c.routine);
    std::string log = GetCapturedStderr();
    EXPECT_EQ(got, nullptr) << c.what;
    EXPECT_NE(log.find(c.message), std::string::npos) << c.what << ": " << log;
    // The record can still be resumed safely, and re-created.
    kt_coro_resume(&record.coro);
    ASSERT_NE(kt_coro_create(&record.coro, k_stack, counting_routine), nullptr) << c.what;
    kt_coro_resume(&record.coro);
    EXPECT_EQ(record.view.steps, 1) << c.what;
    EXPECT_EQ(kt_coro_destroy(&record.coro), 0);
  }
}

// ---- the switch benchmark's measure ----------------------------------------

TEST(Coro, BenchRunsItsRoundTripsOnAnyThread) {
  EXPECT_EQ(kt_coro_bench(1000), 1000u);
  EXPECT_EQ(kt_coro_bench(0), 0u);
  uint64_t on_thread = 0;
  std::thread other([&] { on_thread = kt_coro_bench(500); });
  other.join();
  EXPECT_EQ(on_thread, 500u);
  EXPECT_EQ(kt_coro_bench(1), 1u);
}

}  // namespace
