// The routine convention.
//
// Which call reaches a guest routine R (guest address A) from native code:
//
//   R(args)             R is fixed and has a native form: a plain C++ call.
//                       Nothing is charged beyond what R charges itself.
//   kt_dcall(A, body)   the same call charged as a guest call would be: lr
//                       holds the host-return address and the call costs at
//                       least A's minimum. This is the body of a `_call`
//                       thunk; the resolver's rows are such calls.
//   guest_bl(A, ret)    the entry code's fixed calls by guest address: lr =
//                       the guest's own return address, through the run
//                       loop, then a fold and a tick; a run that does not
//                       come back to ret stops the program.
//   vector_bl(A, ret)   guest_bl for the exception vectors, with their tag.
//   kt_call(A)          an address known only at run time, its arguments
//                       already in kt_ctx: through the run loop until it
//                       returns to the host-return address; another end is
//                       logged, not fatal.
//   call_handler(A)     a guest function pointer called with no argument:
//                       its resolver row (one charged call), else kt_call.
//   hook_call_asm(H, v) an interrupt hook word: r3 = v, the guest's 16-byte
//                       frame around call_handler; a hook of 0 calls nothing.
//
// Each guest routine exists as the routine itself (native arguments and
// results), an `_abi` adapter that takes its arguments from kt_ctx and
// leaves its results there, and an `_abi_reg` start-up constructor that
// enters the adapter into the registry under its guest address; routines
// that other routines call under the guest call contract also have a
// `_call` thunk.
//
// Routines keep no RAII objects or standard containers on their stack: a
// call by guest address may unwind the host stack past them.
//
// ---- routine tables ----------------------------------------------------------------
//
// A module lists its routines in one X-macro table, one row a routine, in
// the shape every guest program's tables have (runtime/core/rows.h):
//
//   X(name, guest address, kind, form, minimum cost, ...)
//
// kind is verified or draft (kt_kind); the minimum cost is in guest
// instructions, 0 where it is not known. The form says how the adapter
// `name_abi` comes about:
//
//   standard       made from the native signature of `name`: integer
//                  arguments from r3 up and floating-point ones from f1
//                  up, each kind in its own order; an integer result to
//                  r3, a float or double result to f1
//   regs           made from the native signature and the registers the
//                  row names after the cost: the result's register first
//                  (void for none, drop for a result that the guest
//                  routine does not leave in a register), then one for
//                  each argument in order, rN for an integer and fN for a
//                  float or double, each converted as the standard form
//                  converts it:
//                    X(car_slowness,   0x274E8, verified, regs, 0, void, r12)
//                    X(car_speed_step, 0x26844, verified, regs, 0, r3, r12)
//                    X(car_gear_auto,  0x1A7D0, verified, regs, 0, drop, r12)
//   custom         written by hand beside the routine: the guest routine
//                  does more than pass registers (it leaves more registers
//                  than its result, sets condition fields, takes a
//                  constant or reads guest memory for its arguments)
//   empty          the least form: there is no native routine yet and the
//                  adapter returns to its caller at once
//
// Routines that the game calls through guest function pointers get a row
// in the indirect-call resolver as well; their form says how they take
// their argument:
//
//   state          void name(): a game state or another routine run with
//                  no argument
//   task           void name(uint32_t record): a task routine; the guest
//                  routine finds its record's guest address in r12
//   task_open      void name(uint32_t record): a task routine whose row
//                  answers every caller, not only the task list (which
//                  still passes the record; the others pass 0)
//   record         void name(uint8_t* record): a task routine that takes
//                  its record as a host pointer into guest RAM (a record
//                  that does not lie whole in RAM is not run)
//   state_empty, task_empty, record_empty
//                  the least forms of the three: the native routine is
//                  made here and returns at once
//
// And routines that have no native form yet, whose address callers still
// need; nothing is registered for them:
//
//   absent         called by guest address; the run loop reports it
//   task_by_address
//                  a task routine: its resolver row runs it by guest address
//
// From the table the module's header makes `k_fn_name`, the routine's
// address for callers and tests, and declares the adapters
// (KT_ROUTINE_NAMES); the module's source file makes the adapters and one
// registration constructor a row (KT_ROUTINE_FORMS, or KT_ROUTINE_FORMS_VORN
// where the native routines carry the game's prefix). A row's cost becomes
// its cost row. Nothing else names a routine's address.
//
// The standard and regs adapters call the native routine of the row's
// name. Where a row stands for a routine of another name (a second entry
// into it, or a routine of the picture core's), the source file says so
// before it makes the forms:
//
//   #define KT_ROUTINE_OF_object_in_sight KT_NATIVE(cobj_in_sight)
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "runtime/core/rows.h"
#include "runtime/ppc/dcall.h"
#include "runtime/ppc/decomp.h"
#include "runtime/ppc/dq.h"
#include "runtime/ppc/func_table.h"
#include "runtime/ppc/ppc.h"

enum class kt_form {
  standard,
  regs,
  custom,
  empty,
  state,
  state_empty,
  task,
  task_empty,
  task_open,
  record,
  record_empty,
  absent,
  task_by_address,
};

// Whether a form registers an adapter, and whether it is a least form.
constexpr bool kt_form_registers(kt_form form) {
  return form != kt_form::absent && form != kt_form::task_by_address;
}
constexpr bool kt_form_is_least(kt_form form) {
  return form == kt_form::empty || form == kt_form::state_empty ||
         form == kt_form::task_empty || form == kt_form::record_empty;
}

// ---- the standard adapter --------------------------------------------------------------
//
// The guest passes integer arguments (guest pointers among them) in r3 to
// r10 and floating-point ones in f1 to f8, each kind counted on its own:
// (uint32_t a, double x, int32_t b, float y) takes r3, f1, r4, f2. The
// native signature says which kind each argument is.

template <class T>
inline constexpr bool kt_abi_is_float = std::is_same_v<T, float> || std::is_same_v<T, double>;
// A guest register holds 32 bits; a wider integer would take a register
// pair, which the standard adapter does not make.
template <class T>
constexpr bool kt_abi_int_fits() {
  if constexpr (std::is_integral_v<T>) {
    return sizeof(T) <= 4;
  } else {
    return false;
  }
}
template <class T>
inline constexpr bool kt_abi_is_int = kt_abi_int_fits<T>();

template <class... A>
inline constexpr size_t kt_abi_float_count = (size_t{0} + ... + size_t{kt_abi_is_float<A>});

// The register of each argument in order: its GPR number for an integer,
// its FPR number for a floating-point value.
template <class... A>
constexpr std::array<int, sizeof...(A)> kt_abi_registers() {
  std::array<int, sizeof...(A)> regs{};
  int next_gpr = 3;
  int next_fpr = 1;
  [[maybe_unused]] size_t i = 0;
  ((regs[i++] = kt_abi_is_float<A> ? next_fpr++ : next_gpr++), ...);
  return regs;
}
template <class... A>
inline constexpr std::array<int, sizeof...(A)> kt_abi_regs = kt_abi_registers<A...>();

// One argument from its register. A float is the register rounded to
// single precision, as the guest's single-precision instructions take it
// (exact when the register holds a single-precision value); a double is
// the register as it is.
template <class T, int reg>
inline T kt_abi_arg() {
  if constexpr (std::is_same_v<T, double>) {
    return kt_ctx.f[reg];
  } else if constexpr (std::is_same_v<T, float>) {
    return static_cast<float>(kt_ctx.f[reg]);
  } else {
    return static_cast<T>(kt_ctx.r[reg]);
  }
}

// The result: an integer to r3, a float (widened, exactly) or a double to f1.
template <class R>
inline void kt_abi_result(R value) {
  if constexpr (kt_abi_is_float<R>) {
    kt_ctx.f[1] = static_cast<double>(value);
  } else {
    kt_ctx.r[3] = static_cast<uint32_t>(value);
  }
}

// The standard adapter: arguments from r3 up and f1 up, the result to r3
// or f1; every other register is left as it was.
template <class R, class... A>
inline void kt_abi_standard(R (*routine)(A...)) {
  static_assert(((kt_abi_is_int<A> || kt_abi_is_float<A>) && ...),
                "a standard adapter passes integers of up to 32 bits, float and double; a guest "
                "pointer is a uint32_t");
  static_assert(sizeof...(A) - kt_abi_float_count<A...> <= 8, "a standard adapter takes r3 to r10");
  static_assert(kt_abi_float_count<A...> <= 8, "a standard adapter takes f1 to f8");
  static_assert(std::is_void_v<R> || kt_abi_is_int<R> || kt_abi_is_float<R>,
                "a standard result is an integer of up to 32 bits (r3), a float or a double (f1)");
  [routine]<size_t... I>(std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
      routine(kt_abi_arg<A, kt_abi_regs<A...>[I]>()...);
    } else {
      kt_abi_result(routine(kt_abi_arg<A, kt_abi_regs<A...>[I]>()...));
    }
  }(std::index_sequence_for<A...>{});
}

// Enters one row: its adapter into the registry (for the forms that have
// one) and its minimum cost into the cost rows (a minimum of 0 is no row).
inline void kt_row_enter(uint32_t address, kt_routine_fn adapter, const char* name, kt_kind kind,
                         uint32_t cost) {
  if (adapter) (void)kt_decomp_register(address, adapter, name, kind);  // a refusal is logged
  if (cost) kt_decomp_cost(address, cost);
}

// ---- the named-register adapter ---------------------------------------------------------
//
// The regs form's adapter: its row names the register of the result (void
// for none, drop for one the guest does not take) and of each argument,
// kt_reg's rN and fN. An integer travels in an r register and a float or
// double in an f register, converted as the standard adapter converts
// them; every register the row does not name for the result is left as it
// was.

namespace kt_reg {
template <int N>
struct gpr {
  static constexpr int number = N;
};
template <int N>
struct fpr {
  static constexpr int number = N;
};
using r0 = gpr<0>;  using f0 = fpr<0>;
using r1 = gpr<1>;  using f1 = fpr<1>;
using r2 = gpr<2>;  using f2 = fpr<2>;
using r3 = gpr<3>;  using f3 = fpr<3>;
using r4 = gpr<4>;  using f4 = fpr<4>;
using r5 = gpr<5>;  using f5 = fpr<5>;
using r6 = gpr<6>;  using f6 = fpr<6>;
using r7 = gpr<7>;  using f7 = fpr<7>;
using r8 = gpr<8>;  using f8 = fpr<8>;
using r9 = gpr<9>;  using f9 = fpr<9>;
using r10 = gpr<10>; using f10 = fpr<10>;
using r11 = gpr<11>; using f11 = fpr<11>;
using r12 = gpr<12>; using f12 = fpr<12>;
using r13 = gpr<13>; using f13 = fpr<13>;
using r14 = gpr<14>; using f14 = fpr<14>;
using r15 = gpr<15>; using f15 = fpr<15>;
using r16 = gpr<16>; using f16 = fpr<16>;
using r17 = gpr<17>; using f17 = fpr<17>;
using r18 = gpr<18>; using f18 = fpr<18>;
using r19 = gpr<19>; using f19 = fpr<19>;
using r20 = gpr<20>; using f20 = fpr<20>;
using r21 = gpr<21>; using f21 = fpr<21>;
using r22 = gpr<22>; using f22 = fpr<22>;
using r23 = gpr<23>; using f23 = fpr<23>;
using r24 = gpr<24>; using f24 = fpr<24>;
using r25 = gpr<25>; using f25 = fpr<25>;
using r26 = gpr<26>; using f26 = fpr<26>;
using r27 = gpr<27>; using f27 = fpr<27>;
using r28 = gpr<28>; using f28 = fpr<28>;
using r29 = gpr<29>; using f29 = fpr<29>;
using r30 = gpr<30>; using f30 = fpr<30>;
using r31 = gpr<31>; using f31 = fpr<31>;
// The result of a routine whose guest routine leaves it in no register.
struct drop {};
}  // namespace kt_reg

template <class Reg>
inline constexpr bool kt_reg_is_gpr = false;
template <int N>
inline constexpr bool kt_reg_is_gpr<kt_reg::gpr<N>> = true;
template <class Reg>
inline constexpr bool kt_reg_is_fpr = false;
template <int N>
inline constexpr bool kt_reg_is_fpr<kt_reg::fpr<N>> = true;

// Whether an argument or result of type T may travel in register Reg.
template <class T, class Reg>
constexpr bool kt_reg_fits() {
  if constexpr (kt_abi_is_float<T>) {
    return kt_reg_is_fpr<Reg>;
  } else {
    return kt_abi_is_int<T> && kt_reg_is_gpr<Reg>;
  }
}

// Whether a routine's result of type R (void for none) goes where a regs
// row says: void for a routine without a result, drop for a result that
// the guest routine does not leave in a register, and a register of the
// result's kind for one that it does.
template <class R, class Result>
constexpr bool kt_reg_result_fits() {
  if constexpr (std::is_same_v<Result, kt_reg::drop>) {
    return !std::is_void_v<R>;
  } else if constexpr (std::is_void_v<Result> || std::is_void_v<R>) {
    return std::is_void_v<Result> && std::is_void_v<R>;
  } else {
    return kt_reg_fits<R, Result>();
  }
}

template <class Result, class... Regs>
struct kt_abi_named {
  template <class R, class... A>
  static void call(R (*routine)(A...)) {
    static_assert(sizeof...(Regs) == sizeof...(A),
                  "a regs row names one register for each argument of its routine");
    static_assert(((kt_abi_is_int<A> || kt_abi_is_float<A>) && ...),
                  "a regs adapter passes integers of up to 32 bits, float and double; a guest "
                  "pointer is a uint32_t");
    static_assert((kt_reg_fits<A, Regs>() && ...),
                  "a regs row names an f register for a float or double argument and an r "
                  "register for an integer one");
    static_assert(kt_reg_result_fits<R, Result>(),
                  "a regs row names void for a routine without a result, drop for a result "
                  "that the guest routine does not leave, and for one that it leaves an f "
                  "register for a float or double, an r register for an integer");
    if constexpr (std::is_void_v<R> || std::is_same_v<Result, kt_reg::drop>) {
      (void)routine(kt_abi_arg<A, Regs::number>()...);
    } else {
      R value = routine(kt_abi_arg<A, Regs::number>()...);
      if constexpr (kt_abi_is_float<R>) {
        kt_ctx.f[Result::number] = static_cast<double>(value);
      } else {
        kt_ctx.r[Result::number] = static_cast<uint32_t>(value);
      }
    }
  }
};

// ---- the PowerPC's forms, for the neutral row macros ---------------------------------------

#define KT_ADDRESS(name) k_fn_##name
#define KT_FORM_ENUM kt_form

#define KT_DECLARE_standard(name) void name##_abi();
#define KT_DECLARE_regs(name, ...) void name##_abi();
#define KT_DECLARE_custom(name) void name##_abi();
#define KT_DECLARE_empty(name) void name##_abi();
#define KT_DECLARE_state(name) \
  void name();                 \
  void name##_abi();
#define KT_DECLARE_state_empty(name) KT_DECLARE_state(name)
#define KT_DECLARE_task(name)   \
  void name(uint32_t record);   \
  void name##_abi();
#define KT_DECLARE_task_empty(name) KT_DECLARE_task(name)
#define KT_DECLARE_task_open(name) KT_DECLARE_task(name)
#define KT_DECLARE_record(name) \
  void name(uint8_t* record);   \
  void name##_abi();
#define KT_DECLARE_record_empty(name) KT_DECLARE_record(name)
#define KT_DECLARE_absent(name)
#define KT_DECLARE_task_by_address(name)

// The adapters, from the row's name and its native routine's name; only
// the standard and regs forms need the latter, the other forms declare
// their routines by the row's name.
#define KT_ADAPTER_standard(name, routine) \
  void name##_abi() { kt_abi_standard(routine); }
// The register names are kt_reg's, looked up inside the adapter alone.
#define KT_ADAPTER_regs(name, routine, ...)           \
  void name##_abi() {                                 \
    using namespace kt_reg;                           \
    kt_abi_named<__VA_ARGS__>::call(routine);         \
  }
#define KT_ADAPTER_custom(name, routine)
#define KT_ADAPTER_empty(name, routine) \
  void name##_abi() {}
#define KT_ADAPTER_state(name, routine) \
  void name##_abi() { name(); }
#define KT_ADAPTER_state_empty(name, routine) \
  void name() {}                              \
  KT_ADAPTER_state(name, routine)
#define KT_ADAPTER_task(name, routine) \
  void name##_abi() { name(kt_ctx.r[12]); }
#define KT_ADAPTER_task_empty(name, routine) \
  void name(uint32_t) {}                     \
  KT_ADAPTER_task(name, routine)
#define KT_ADAPTER_task_open(name, routine) KT_ADAPTER_task(name, routine)
#define KT_ADAPTER_record(name, routine)                                  \
  void name##_abi() {                                                     \
    if (uint8_t* record = dq_record_pointer(kt_ctx.r[12])) name(record); \
  }
#define KT_ADAPTER_record_empty(name, routine) \
  void name(uint8_t*) {}                       \
  KT_ADAPTER_record(name, routine)
#define KT_ADAPTER_absent(name, routine)
#define KT_ADAPTER_task_by_address(name, routine)

#define KT_ADAPTER_OF_standard(name) name##_abi
#define KT_ADAPTER_OF_regs(name) name##_abi
#define KT_ADAPTER_OF_custom(name) name##_abi
#define KT_ADAPTER_OF_empty(name) name##_abi
#define KT_ADAPTER_OF_state(name) name##_abi
#define KT_ADAPTER_OF_state_empty(name) name##_abi
#define KT_ADAPTER_OF_task(name) name##_abi
#define KT_ADAPTER_OF_task_empty(name) name##_abi
#define KT_ADAPTER_OF_task_open(name) name##_abi
#define KT_ADAPTER_OF_record(name) name##_abi
#define KT_ADAPTER_OF_record_empty(name) name##_abi
#define KT_ADAPTER_OF_absent(name) nullptr
#define KT_ADAPTER_OF_task_by_address(name) nullptr

// A row enters the registry by a start-up constructor of its own.
#define KT_ENTER(name, address, kind, form, cost)                                      \
  __attribute__((constructor)) static void name##_abi_reg() {                          \
    kt_row_enter(k_fn_##name, KT_ADAPTER_OF_##form(name), #name "_abi", kt_kind::kind, \
                 (cost));                                                              \
  }

// ---- the PowerPC's spellings of the row macros ------------------------------------------------

// Header side: the routine's k_fn_ address and its declarations.
#define KT_ROUTINE_NAMES(...) KT_ROWS_NAMES(KT, __VA_ARGS__)
// Source side: the adapters and one registration constructor a row, each
// adapter calling the row's native routine.
#define KT_ROUTINE_FORMS(name, ...) \
  KT_ROWS_FORMS_OF(KT, name, KT_ROUTINE_OF(name), __VA_ARGS__)
// A row's native routine: the one that the source file names for it as
// KT_ROUTINE_OF_<name> (through KT_NATIVE) before it makes the forms, else
// the routine of the row's name. KT_NATIVE puts a word before the routine,
// so that the routine is the second word where the source file names one
// and the row's name the second word where it does not.
#define KT_NATIVE(routine) ~, routine
#define KT_ROUTINE_OF(name) KT_ROUTINE_PICK(KT_ROUTINE_OF_##name, name)
#define KT_ROUTINE_PICK(named, name) KT_ROUTINE_SECOND(named, name)
#define KT_ROUTINE_SECOND(first, routine, ...) routine
// The same for a module whose native routines carry the game's prefix
// because their bare names are the C library's: row `cos`, routine
// `vorn_cos`, adapter `cos_abi`.
#define KT_ROUTINE_FORMS_VORN(name, ...) KT_ROWS_FORMS_OF(KT, name, vorn_##name, __VA_ARGS__)

// The rows as data, for the tests that walk every table.
using kt_routine_row = kt_row_of<kt_form>;
#define KT_ROUTINE_ROW(...) KT_ROWS_ROW(KT, __VA_ARGS__)

// The charged call with register poisoning around it (a diagnostic), out of
// line so that the plain call tests the switch once.
template <class Body>
[[gnu::noinline]] auto kt_dcall_poisoned(uint32_t address, Body& body) {
  uint32_t saved_lr = kt_ctx.lr;
  kt_ctx.lr = k_host_return;
  kt_dcall_frame frame;
  kt_dcall_enter(&frame);
  kt_dcall_poison_enter(address);
  if constexpr (std::is_void_v<decltype(body())>) {
    body();
    kt_dcall_leave(address, &frame);
    kt_ctx.lr = saved_lr;
    kt_dcall_poison_leave(address);
  } else {
    auto result = body();
    kt_dcall_leave(address, &frame);
    kt_ctx.lr = saved_lr;
    kt_dcall_poison_leave(address);
    return result;
  }
}

// The body of a `_call` thunk: lr holds the host-return address during the
// call, and the call is charged against the callee's minimum cost. The run
// loop may longjmp past this frame (and the body's), so the body may hold
// nothing that needs destroying.
template <class Body>
inline auto kt_dcall(uint32_t address, Body&& body) {
  static_assert(std::is_trivially_destructible_v<std::remove_reference_t<Body>>,
                "a charged call's body is skipped by the run loop's unwinding: it may capture "
                "only what needs no destructor");
  if (kt_dcall_poison) [[unlikely]] return kt_dcall_poisoned(address, body);
  uint32_t saved_lr = kt_ctx.lr;
  kt_ctx.lr = k_host_return;
  kt_dcall_frame frame;
  kt_dcall_enter(&frame);
  if constexpr (std::is_void_v<decltype(body())>) {
    body();
    kt_dcall_leave(address, &frame);
    kt_ctx.lr = saved_lr;
  } else {
    auto result = body();
    kt_dcall_leave(address, &frame);
    kt_ctx.lr = saved_lr;
    return result;
  }
}
