// The routine convention.
//
// Each guest routine exists as the routine itself (native arguments and
// results), an `_abi` adapter that takes its arguments from kt_ctx and leaves
// its results there, a `_call` thunk through which other routines call it
// with its cost charged, and an `_abi_reg` start-up constructor that enters
// the adapter into the registry under its guest address.
//
// Routines keep no RAII objects or standard containers on their stack: a
// call by guest address may unwind the host stack past them.
#pragma once
#include <cstdint>
#include <type_traits>

#include "runtime/dcall.h"
#include "runtime/decomp.h"
#include "runtime/func_table.h"
#include "runtime/ppc.h"

// Registers name##_abi at a guest address before main. The registry is
// plain data, so the constructor may run before any other initialiser.
#define KT_REGISTER(name, address, kind)                                      \
  __attribute__((constructor)) static void name##_abi_reg() {                \
    kt_decomp_register((address), name##_abi, #name "_abi", (kind));         \
  }

// A routine whose effect nothing relies on yet: it returns to its caller.
// Kind 2 (verified) or 1 (draft) as the routine's own.
#define KT_EMPTY_VERIFIED(name, address) \
  void name##_abi() {}                   \
  KT_REGISTER(name, address, kt_kind_verified)
#define KT_EMPTY_DRAFT(name, address) \
  void name##_abi() {}                \
  KT_REGISTER(name, address, kt_kind_draft)

// The body of a `_call` thunk: lr holds the host-return address during the
// call, and the call is charged against the callee's minimum cost.
template <class Body>
inline auto kt_dcall(uint32_t address, Body&& body) {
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

// Condition-register field 0 as a recording instruction leaves it: LT, GT or
// EQ from a signed comparison with zero, SO copied from XER.
inline void kt_set_cr0(int32_t value) {
  uint32_t field = value < 0 ? 0x8u : value > 0 ? 0x4u : 0x2u;
  field |= kt_ctx.xer >> 31;
  kt_ctx.cr = (kt_ctx.cr & 0x0FFFFFFFu) | field << 28;
}
