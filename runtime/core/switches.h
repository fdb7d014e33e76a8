// Diagnostic switches: the one reader of the environment variables whose
// names begin "KT_" or "R3D_". A switch is named by its key, kt_sw::NAME, one
// per row of the table in runtime/core/switch_table.h, so only a listed
// switch can be read. Each switch is read from the environment at
// its first use and a copy kept; every later use answers from the copy, so a
// switch set or removed afterwards is not seen until kt_switches_reset.
// Start-up removes every switch before the first read (the environment lock
// in runtime/startup/crash.h), so in play each one answers "unset" and every
// diagnostic keeps its default. Safe from any thread.
//
// A switch has one of these meanings, and keeps the one its reader has
// always given it. For unset, "", "0", "00", "1", "yes" and " 1":
//
//   kt_switch_set        set, whatever the value             0 1 1 1 1 1 1
//   kt_switch_text       set and not empty (gives the value) 0 0 1 1 1 1 1
//   kt_switch_on         set, not empty, not beginning '0'   0 0 0 0 1 1 1
//   kt_switch_not_zero   set, not beginning '0' ("" is on)   0 1 0 0 1 1 1
//   kt_switch_is(n, "0") set to exactly the text given       0 0 1 0 0 0 0
//   kt_switch_number     set and not empty, read as a number of any C base
//
// Switches whose value has a grammar of its own (lists, paths, ranges) take
// kt_switch_value and parse it where they are used.
#pragma once
#include <atomic>
#include <cstdint>

#include "runtime/core/switch_table.h"

// ---- keys -------------------------------------------------------------------

enum class kt_sw : uint16_t {
#define KT_SWITCH_KEY(name, meaning, owner, text) name,
  KT_SWITCHES(KT_SWITCH_KEY)
#undef KT_SWITCH_KEY
};

// The switch's name in the environment.
[[nodiscard]] const char* kt_switch_name(kt_sw key);

// ---- reading ----------------------------------------------------------------

// The switch's value, or null when it is unset. The text stays valid for the
// life of the process, across resets too.
[[nodiscard]] const char* kt_switch_value(kt_sw key);

// ---- meanings by key ----------------------------------------------------------

[[nodiscard]] int kt_switch_set(kt_sw key);
// The value when the switch is set and not empty, else null.
[[nodiscard]] const char* kt_switch_text(kt_sw key);
[[nodiscard]] int kt_switch_on(kt_sw key);
[[nodiscard]] int kt_switch_not_zero(kt_sw key);
[[nodiscard]] int kt_switch_is(kt_sw key, const char* text);
// 1 with *value the switch read as C reads a number of base 0 (strtol),
// clamped to the int32 range; 0 with *value untouched when it is unset or
// empty.
[[nodiscard]] int kt_switch_number(kt_sw key, int32_t* value);

// ---- meanings of a value in hand ----------------------------------------------
// Configuration records carry switch values rather than keys (the run
// diagnostics' field_diag_config, the scripted input's scripted_config), so
// tests can fill them without the environment; they judge a value here, by
// the same rules as the named forms above.

[[nodiscard]] int kt_switch_value_given(const char* value);  // kt_switch_text's rule
[[nodiscard]] int kt_switch_value_on(const char* value);     // kt_switch_on's rule

// ---- caches of other modules --------------------------------------------------
// A module that keeps values worked out from switches, because it needs them
// on a hot path, keys them by the generation: it changes at every reset and
// is never 0, so a zeroed key is stale too. That way one reset reaches every
// such cache.

[[nodiscard]] uint32_t kt_switches_generation();
// 1 when *read_at is not the current generation, which it then becomes: the
// caller reads its switches again.
[[nodiscard]] int kt_switches_stale(uint32_t* read_at);

// One switch's meaning kept for a path that asks every field or every audio
// block: meaning (one of the value-level rules above, or the caller's own)
// is worked out from the value at the first ask after each reset, and the
// asks between take no lock. Safe from any thread; a zeroed record is stale.
struct kt_switch_kept {
  std::atomic<uint32_t> read_at{0};
  std::atomic<int> value{0};
};
[[nodiscard]] int kt_switch_keep(kt_switch_kept* kept, kt_sw key, int (*meaning)(const char* value));

// ---- tests --------------------------------------------------------------------

// Forgets every copy, so each switch is read from the environment again at
// its next use, and moves the generation on. Values handed out before keep
// their text. Tests call it (through the board reset) between cases that set
// switches.
void kt_switches_reset();
