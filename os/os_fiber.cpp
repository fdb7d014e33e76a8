// Fibers over a context switch of our own.
//
// A suspended fiber is its stack pointer: os_fiber_swap pushes the
// callee-saved registers and the SSE and x87 control words onto the stack
// it leaves, and pops them from the stack it enters. A new fiber's stack is
// laid out as if os_fiber_start had been suspended at its first
// instruction; from there the fiber calls os_fiber_run, which runs the entry
// and, should it return, ends the fiber.
//
// Speed: the swap leaves by an indirect jump to the popped return address,
// not by ret. After a stack switch the processor's return predictions belong
// to the other fiber, so every ret above the switch would be mispredicted;
// an indirect jump is predicted from its own history, which a ping-pong
// between two fibers makes perfect. For the same reason os_fiber_switch and
// the coroutine calls above it end in tail calls, so that the swap jumps
// straight back into whoever resumed or yielded. That halves a round trip.
//
// The calling thread's current fiber is thread-local. Nothing reads it
// after a switch returns, because the fiber may by then run on another
// thread and a thread-local address computed before the switch would be the
// old thread's.
#include "os/os_fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#if !defined(__x86_64__)
#error "the fiber switch is written for x86-64"
#endif

#if defined(__SANITIZE_ADDRESS__)
#define OS_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OS_FIBER_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define OS_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OS_FIBER_TSAN 1
#endif
#endif

#if OS_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if OS_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

struct os_fiber {
  void* sp;        // saved stack pointer while suspended
  os_fiber* from;  // the fiber that last switched to this one
  os_fiber_entry entry;
  void* arg;
  char* map;  // guard page and stack; null for a thread's fiber
  size_t map_bytes;
  void* stack_lowest;  // usable stack; a thread's is learned under ASan
  size_t stack_bytes;
  int finished;
#if OS_FIBER_ASAN
  void* fake_stack;        // ASan's saved fake stack while suspended
  os_fiber* entered_from;  // the fiber that last gave the thread to this one
#endif
#if OS_FIBER_TSAN
  void* tsan;  // TSan's context for the fiber
#endif
};

// The assembly below calls os_fiber_run and the code calls the assembly.
extern "C" int os_fiber_swap(void** save_sp, void* load_sp);
extern "C" void os_fiber_start();
extern "C" [[noreturn]] __attribute__((used, visibility("hidden"))) void os_fiber_run(
    os_fiber* self);

// os_fiber_swap(save_sp, load_sp) returns 0: System V passes save_sp in rdi
// and load_sp in rsi. The frame it leaves, from the top: the return
// address, rbp, rbx, r12 to r15, then MXCSR and the x87 control word in one
// 8-byte slot. rcx is free to carry the return address: the caller saved it
// if it needed it.
//
// os_fiber_start finds the fiber in rbx (placed there by os_fiber_create)
// and is entered by the swap's ret with a 16-byte aligned stack, so its call
// meets the ABI. Its return address is undefined to unwinders, which makes
// every backtrace taken on a fiber end there.
asm(R"(
  .text
  .globl os_fiber_swap
  .hidden os_fiber_swap
  .type os_fiber_swap, @function
  .p2align 4
os_fiber_swap:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  popq %rcx
  xorl %eax, %eax
  jmpq *%rcx
  .size os_fiber_swap, .-os_fiber_swap

  .globl os_fiber_start
  .hidden os_fiber_start
  .type os_fiber_start, @function
  .p2align 4
os_fiber_start:
  .cfi_startproc
  .cfi_undefined rip
  movq %rbx, %rdi
  call os_fiber_run
  ud2
  .cfi_endproc
  .size os_fiber_start, .-os_fiber_start
)");

namespace {

thread_local os_fiber* t_current = nullptr;
thread_local os_fiber t_thread_fiber{};

// The initial frame os_fiber_swap pops for a new fiber, lowest address
// first.
struct start_frame {
  uint32_t mxcsr;
  uint16_t x87_control;
  uint16_t unused;
  uint64_t r15, r14, r13, r12, rbx, rbp;
  void (*ret)();
  // Above ret, so that the stack is 16-byte aligned once ret has popped it
  // and a null return address ends the stack for anything that walks it.
  uint64_t top_padding[2];
};
static_assert(sizeof(start_frame) == 80 && sizeof(start_frame) % 16 == 0);

size_t page_bytes() {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return page;
}

// Tells the sanitizers that the current fiber `self` is about to give the
// thread to `to`. A fiber leaving for good has ASan drop its fake stack.
inline void announce_switch(os_fiber* self, os_fiber* to, bool leaving_for_good) {
#if OS_FIBER_ASAN
  to->entered_from = self;
#endif
#if OS_FIBER_TSAN
  __tsan_switch_to_fiber(to->tsan, 0);
#endif
#if OS_FIBER_ASAN
  __sanitizer_start_switch_fiber(leaving_for_good ? nullptr : &self->fake_stack, to->stack_lowest,
                                 to->stack_bytes);
#else
  (void)self;
  (void)to;
  (void)leaving_for_good;
#endif
}

// Completes the announcement on the fiber `self` that has just been entered.
// ASan reports the stack the thread came from, which is how a thread's
// fiber, whose stack this layer did not make, gets its bounds.
inline void arrived(os_fiber* self) {
#if OS_FIBER_ASAN
  const void* lowest = nullptr;
  size_t bytes = 0;
  __sanitizer_finish_switch_fiber(self->fake_stack, &lowest, &bytes);
  os_fiber* came_from = self->entered_from;
  if (came_from && !came_from->map) {
    came_from->stack_lowest = const_cast<void*>(lowest);
    came_from->stack_bytes = bytes;
  }
#else
  (void)self;
#endif
}

}  // namespace

void os_fiber_run(os_fiber* self) {
  arrived(self);
  self->entry(self->arg);
  os_fiber_exit(self->from);
}

// ---- creating and deleting -------------------------------------------------

os_fiber* os_fiber_create(size_t stack_bytes, os_fiber_entry entry, void* arg) {
  const size_t page = page_bytes();
  size_t bytes = stack_bytes < k_os_fiber_stack_min ? k_os_fiber_stack_min : stack_bytes;
  if (!entry || bytes > SIZE_MAX - 2 * page) {
    errno = entry ? ENOMEM : EINVAL;
    return nullptr;
  }
  bytes = (bytes + page - 1) / page * page;
  auto* fiber = static_cast<os_fiber*>(std::calloc(1, sizeof(os_fiber)));
  if (!fiber) {
    errno = ENOMEM;
    return nullptr;
  }
  // Pages are committed when touched, as a thread's stack is.
  size_t map_bytes = bytes + page;
  void* map = mmap(nullptr, map_bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) {
    int saved = errno;
    std::free(fiber);
    errno = saved;
    return nullptr;
  }
  if (mprotect(map, page, PROT_NONE) != 0) {
    int saved = errno;
    munmap(map, map_bytes);
    std::free(fiber);
    errno = saved;
    return nullptr;
  }
  fiber->map = static_cast<char*>(map);
  fiber->map_bytes = map_bytes;
  fiber->stack_lowest = fiber->map + page;
  fiber->stack_bytes = bytes;
  fiber->entry = entry;
  fiber->arg = arg;

  // The fiber starts with the creator's floating-point control words.
  auto* frame = reinterpret_cast<start_frame*>(fiber->map + map_bytes - sizeof(start_frame));
  *frame = start_frame{};
  asm volatile("stmxcsr %0" : "=m"(frame->mxcsr));
  asm volatile("fnstcw %0" : "=m"(frame->x87_control));
  frame->rbx = reinterpret_cast<uint64_t>(fiber);
  frame->ret = os_fiber_start;
  fiber->sp = frame;
#if OS_FIBER_TSAN
  fiber->tsan = __tsan_create_fiber(0);
#endif
  return fiber;
}

int os_fiber_delete(os_fiber* fiber) {
  if (!fiber) return 0;
  if (fiber == t_current || !fiber->map) return -1;
#if OS_FIBER_ASAN
  // Frames suspended on the stack leave their redzones poisoned; memory
  // mapped here later must not inherit them.
  __asan_unpoison_memory_region(fiber->map, fiber->map_bytes);
#endif
#if OS_FIBER_TSAN
  __tsan_destroy_fiber(fiber->tsan);
#endif
  munmap(fiber->map, fiber->map_bytes);
  std::free(fiber);
  return 0;
}

// ---- the thread's fiber ----------------------------------------------------

os_fiber* os_fiber_convert_thread() {
  if (t_current) return t_current;
  os_fiber* fiber = &t_thread_fiber;
  *fiber = os_fiber{};
#if OS_FIBER_TSAN
  fiber->tsan = __tsan_get_current_fiber();
#endif
  t_current = fiber;
  return fiber;
}

int os_fiber_is_thread_fiber() { return t_current != nullptr; }

os_fiber* os_fiber_current() { return t_current; }

// ---- switching -------------------------------------------------------------

int os_fiber_switch(os_fiber* to) {
  os_fiber* self = t_current;
  if (!self || !to || to == self || to->finished) return -1;
  to->from = self;
  t_current = to;
  announce_switch(self, to, false);
#if OS_FIBER_ASAN
  os_fiber_swap(&self->sp, to->sp);
  arrived(self);
  return 0;
#else
  return os_fiber_swap(&self->sp, to->sp);
#endif
}

void os_fiber_exit(os_fiber* to) {
  os_fiber* self = t_current;
  // Nowhere to go: stop here rather than run on with a stack that has no
  // caller above it.
  if (!self || !self->map || !to || to == self || to->finished) __builtin_trap();
  self->finished = 1;
  t_current = to;
  announce_switch(self, to, true);
  os_fiber_swap(&self->sp, to->sp);
  __builtin_trap();
}

int os_fiber_finished(const os_fiber* fiber) { return fiber && fiber->finished; }

int os_fiber_stack(const os_fiber* fiber, void** lowest, size_t* bytes) {
  if (!fiber || !fiber->map) return -1;
  if (lowest) *lowest = fiber->map + page_bytes();
  if (bytes) *bytes = fiber->map_bytes - page_bytes();
  return 0;
}
