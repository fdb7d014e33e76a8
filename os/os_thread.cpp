// Threads with a chosen stack, joinable or detached, and stack samples of a
// running thread.
//
// A sample is taken by the sampled thread itself: the sampler sends it
// k_sample_signal, and the handler records the interrupted instruction and
// the return addresses above it, then posts a semaphore. The sampler waits
// for that with a timeout, so a thread that blocks the signal or is stopped
// costs the sampler only the timeout and is never left waiting on anything.
#include "os/os_thread.h"

#include <execinfo.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#if !defined(__x86_64__)
#error "the stack sampler reads the x86-64 instruction pointer from the signal context"
#endif

namespace {

// Ignored by default, so a stray one before the handler is installed does
// no harm; the handler ignores any it did not ask for.
constexpr int k_sample_signal = SIGURG;

// Frames of the handler and the signal trampoline that backtrace reports
// before the interrupted code.
constexpr int k_handler_frames = 8;

enum sample_state : int { k_idle, k_requested, k_capturing, k_done };

std::atomic<int> g_state{k_idle};
std::atomic<pthread_t> g_target;
std::atomic<int> g_max;
std::atomic<int> g_count;
void* g_frames[k_os_sample_frames_max];
sem_t g_done;
int g_ready;
pthread_once_t g_setup_once = PTHREAD_ONCE_INIT;
pthread_mutex_t g_sampler = PTHREAD_MUTEX_INITIALIZER;  // one sample at a time

// Runs on the sampled thread. It uses only backtrace (safe once the unwinder
// is loaded, which setup does), atomics and sem_post.
void on_sample_signal(int, siginfo_t*, void* context) {
  if (!pthread_equal(pthread_self(), g_target.load())) return;
  int expected = k_requested;
  if (!g_state.compare_exchange_strong(expected, k_capturing)) return;
  int saved_errno = errno;

  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  void* pc = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
  int max = g_max.load();
  int count = 0;
  g_frames[count++] = pc;
  // backtrace begins inside this handler; the interrupted code's frames
  // start at the one whose address is exactly the interrupted instruction.
  void* raw[k_os_sample_frames_max + k_handler_frames];
  int n = backtrace(raw, k_os_sample_frames_max + k_handler_frames);
  int i = 0;
  while (i < n && raw[i] != pc) i++;
  for (i++; i < n && count < max; i++) g_frames[count++] = raw[i];

  g_count.store(count);
  g_state.store(k_done);
  sem_post(&g_done);
  errno = saved_errno;
}

void setup_sampler() {
  // The first backtrace loads the unwinder library, which must not happen
  // inside a signal handler.
  void* warm[4];
  backtrace(warm, 4);
  if (sem_init(&g_done, 0, 0) != 0) return;
  struct sigaction action = {};
  action.sa_sigaction = on_sample_signal;
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  g_ready = sigaction(k_sample_signal, &action, nullptr) == 0;
}

// 1 when the handler posted within timeout_ms.
int wait_answer(int timeout_ms) {
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += long(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000L;
  }
  for (;;) {
    if (sem_clockwait(&g_done, CLOCK_MONOTONIC, &deadline) == 0) return 1;
    if (errno != EINTR) return 0;
  }
}

struct start_args {
  void (*body)(void*);
  void* arg;
};

void* thread_entry(void* p) {
  start_args args = *static_cast<start_args*>(p);
  std::free(p);
  args.body(args.arg);
  return nullptr;
}

}  // namespace

os_thread os_thread_self() { return os_thread{pthread_self()}; }

namespace {

int create(void (*body)(void*), void* arg, size_t stack_bytes, int detach_state, pthread_t* handle) {
  auto* args = static_cast<start_args*>(std::malloc(sizeof(start_args)));
  if (!args) return -1;
  args->body = body;
  args->arg = arg;
  size_t minimum = size_t(PTHREAD_STACK_MIN);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes < minimum ? minimum : stack_bytes);
  pthread_attr_setdetachstate(&attr, detach_state);
  int rc = pthread_create(handle, &attr, thread_entry, args);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::free(args);
    return -1;
  }
  return 0;
}

}  // namespace

int os_thread_start(void (*body)(void*), void* arg, size_t stack_bytes) {
  pthread_t handle;
  return create(body, arg, stack_bytes, PTHREAD_CREATE_DETACHED, &handle);
}

int os_thread_create(void (*body)(void*), void* arg, size_t stack_bytes, os_thread* out) {
  return create(body, arg, stack_bytes, PTHREAD_CREATE_JOINABLE, &out->handle);
}

int os_thread_join(os_thread t) {
  if (pthread_equal(t.handle, pthread_self())) return -1;
  return pthread_join(t.handle, nullptr) == 0 ? 0 : -1;
}

int os_thread_sample(os_thread t, void** frames, int max, int timeout_ms) {
  pthread_once(&g_setup_once, setup_sampler);
  if (!g_ready || !frames || max <= 0) return -1;
  if (max > k_os_sample_frames_max) max = k_os_sample_frames_max;

  pthread_mutex_lock(&g_sampler);
  g_target.store(t.handle);
  g_max.store(max);
  g_state.store(k_requested);
  if (pthread_kill(t.handle, k_sample_signal) != 0) {
    g_state.store(k_idle);
    pthread_mutex_unlock(&g_sampler);
    return -1;
  }
  if (!wait_answer(timeout_ms)) {
    int expected = k_requested;
    if (g_state.compare_exchange_strong(expected, k_idle)) {
      // Withdrawn: a late signal finds the sampler idle and does nothing.
      pthread_mutex_unlock(&g_sampler);
      return -1;
    }
    // The handler took the request just as the wait ended; it is a short
    // walk, so wait for it to finish.
    while (sem_wait(&g_done) != 0 && errno == EINTR) {
    }
  }
  int count = g_count.load();
  for (int i = 0; i < count; i++) frames[i] = g_frames[i];
  g_state.store(k_idle);
  pthread_mutex_unlock(&g_sampler);
  return count;
}

void os_thread_set_name(const char* name) {
  if (!name) return;
  char short_name[16];
  std::snprintf(short_name, sizeof short_name, "%s", name);
  (void)pthread_setname_np(pthread_self(), short_name);
}

int os_thread_raise_priority(const char* name) {
  os_thread_set_name(name);
  // Linux gives each thread its own nice value; a lower one is a higher
  // priority, refused without the right to raise it.
  return setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), -10) == 0 ? 0 : -1;
}
