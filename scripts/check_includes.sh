#!/usr/bin/env bash
# Holds the include rules that the layers' include roots cannot hold alone,
# before anything is built:
#   - a GPU back end (render/gl, render/d3d11, render/d3d9) includes nothing
#     of SDL and nothing of the host or its menus: it sees the graphics interface and
#     the board layer only, and the host reaches it through the presenter
#     record;
#   - the D9 core (render/d9) is back-end-neutral: it includes nothing of
#     SDL, the host or its menus, the GPU back ends or the default
#     renderer's core (render/core); a back end fills its operations table;
#   - the D9 checker and oracle (render/check) stand beside the D9 core
#     and draw nothing: they include nothing of SDL, the host or its menus,
#     the GPU back ends or the default renderer's core;
#   - the runtime's lowest folders stand in the order core < ppc < devices:
#     the neutral core includes nothing of the PowerPC's machinery or of the
#     devices, and the PowerPC's machinery nothing of the devices, which
#     reach it through its records (the interrupt controller's tick through
#     kt_irq in runtime/ppc/tick.h);
#   - none of the three includes anything of the run diagnostics, the
#     start-up or the runtime's guest routines: those reach them through
#     their hook records;
#   - nothing of the runtime (core, ppc, devices, diag, startup, guest)
#     includes a board (the scene model, the picture output, the sound,
#     drive and comm boards), the host, its menus or the program: the
#     program (program/) fits the boards' rows into the device table,
#     brings the boards up and lists their sections, and the runtime
#     reaches them through the rows and records it is given
#     (runtime/devices/device.h, runtime/startup/boards.h, the port's
#     boards, the state sections);
#   - the host and its menus include nothing of the drive or sound boards:
#     they reach the force output and the sound board's gains through the
#     rows the program installs (runtime/core/host_boards.h);
#   - the menus' art room (menus/art) draws on the canvases it is handed
#     and reads the UI folder: it includes nothing of the board, the game,
#     the runtime above its core, the host or the menus' other rooms;
#   - the update check and installer (menus/update) talks to its server and
#     the file system only: it includes nothing of the board, the game, the
#     runtime above its core, the host or the menus' other rooms, and the
#     settings and the front end reach it through its own header;
#   - the game's folders stand in the order system < world < cars < race <
#     course < testmode, and the lowest, game/system, includes none of the
#     others: it calls them through their records in its system_services.h,
#     which they fill at start-up. Above it the order does not hold yet
#     (world and cars, cars and race, cars and course include each other;
#     world includes course; world and cars include the test mode's
#     routines and services, while the test mode gathers every folder's
#     routine table), so only the lowest folder is held to it;
#   - the sound board's programs (the 68000 driver's routine tables in
#     sound/driver, the music board's Z80 program in sound/dmb) include
#     nothing of the PowerPC's machinery: each runs on a register record,
#     a routine table and a clock of its own, on the neutral row machinery
#     of runtime/core;
#   - nothing of the sound board includes the game or the host: the game
#     reaches the board through its UART and its calls, and the host
#     through the records of host services;
#   - the sound chips (sound/ssp) include no other room of the sound board
#     (board, mix, diag, driver, dmb), only their own headers and those of
#     runtime/core and runtime/devices: the board hands them its register
#     log and the diagnostics their row, each a record the chips define;
#   - every source of sound/ and drive/ lies in a room: sound/{ssp, board,
#     mix, diag, driver, dmb}, drive/{board, ffb, program};
#   - the scene model's stages, each a folder of r3d/, stand in the order
#     base < walk < gpu < time < workers < car < front, and a stage includes
#     only its own and earlier stages' headers; every source of r3d/ lies in
#     a stage. The order is the one the code has:
#       base     types, records, the phase stamps, and the calls a stage
#                makes into a later one (the build's and the recorder's
#                calls, the memories, the pool, the per-field pose calls),
#                declared there and defined by the stage that owns them;
#       walk     the display-list walk, the call stream and its evaluation,
#                viewports, the draw list, the polygon mirror, the models,
#                the textures and the static scene: a CPU build;
#       gpu      the mesh arenas and cache, the GPU frame, the vertex
#                reference and the fused build, made from the walk's lists;
#       time     the previous poses and the interpolation, which work on the
#                GPU stage's frames and so stand above it;
#       workers  the build worker, the line of sight and the benchmark,
#                which run the stages below on threads of their own;
#       car      the imported car, which places its pack in the polygon
#                mirror and on the texture sheet;
#       front    the board glue, the recorder, the game's and the native
#                calls, the feed, identities, the scene module and the
#                choice of output: they drive all the others, so the front
#                stands last;
#   - the link's rooms stand in the order transport < board < session <
#     ring < lobby: the transport (link/transport) includes nothing else of
#     the link, the comm board (link/board) nothing of the session, the
#     rings or the lobby, which reach it through the ring operations it
#     defines, the session (link/*) nothing of the rings or the lobby, which
#     stand on it, and the rings nothing of the lobby, which hands the ring
#     its step through the session's neighbours;
#   - the drive board's Z80 program (drive/program) includes nothing of the
#     PowerPC's machinery: it runs on its own register record, routine
#     table and T-state clock, on the neutral row machinery of runtime/core.
# The include roots already keep the host's and the upper runtime's
# headers from compiling there; SDL's headers, though, lie on the system's
# own path, and this check says which rule a file breaks.
#   check_includes.sh [SOURCE_ROOT]
set -euo pipefail
top="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$top"
failed=0

# The C++ sources of the folders named, those that are there.
sources() {
  local folders=()
  for folder in "$@"; do [ -d "$folder" ] && folders+=("$folder"); done
  [ ${#folders[@]} -gt 0 ] || return 0
  find "${folders[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) -print0
}

# rule FOLDERS... -- PATTERN MESSAGE: no include line of a source in the
# folders matches the extended regular expression PATTERN.
rule() {
  local folders=()
  while [ "$1" != -- ]; do folders+=("$1"); shift; done
  shift
  local pattern=$1 message=$2 hits
  hits=$(sources "${folders[@]}" | xargs -0 -r grep -HnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)" || true)
  if [ -n "$hits" ]; then
    echo "$hits" >&2
    echo "$message" >&2
    failed=1
  fi
}

rule render/gl render/d3d11 render/d3d9 -- 'SDL' \
  "a GPU back end above includes SDL: the host owns the window and hands the back end its native handle"
rule render/gl render/d3d11 render/d3d9 -- 'host/|menus/' \
  "a GPU back end above includes the host: the host calls the back end through the presenter record, never the other way"
rule render/d9 -- 'SDL|host/|menus/|render/(core|gl|d3d11|d3d9)/' \
  "the D9 core above includes SDL, the host, a GPU back end or the default renderer's core: it drives a back end only through its operations table (render/d9/ops.h)"
rule render/check -- 'SDL|host/|menus/|render/(core|gl|d3d11|d3d9)/' \
  "the D9 checker above includes SDL, the host, a GPU back end or the default renderer's core: it is a back end of the D9 core that draws nothing"
rule runtime/core -- 'runtime/(ppc|devices)/' \
  "the runtime's neutral core above includes the PowerPC's machinery or the devices: they build on the core, never the other way"
rule runtime/ppc -- 'runtime/devices/' \
  "the PowerPC's machinery above includes the devices: the devices fill its records (kt_irq in runtime/ppc/tick.h)"
rule runtime/core runtime/ppc runtime/devices -- 'runtime/(diag|startup|guest)/' \
  "the runtime's core or devices above include the diagnostics, the start-up or the guest routines: reach them through the core's hook records"
rule runtime -- '(r3d|render|sound|drive|link|host|menus|program)/' \
  "the runtime above includes a board, the host, its menus or the program: the program fits the boards' rows and installs the records the runtime reaches them through (runtime/devices/device.h, runtime/startup/boards.h)"
rule host menus -- '(drive|sound)/' \
  "the host above includes the drive or sound board: it reaches the force output and the gains through the rows the program installs (runtime/core/host_boards.h)"
rule menus/art -- '(runtime/(devices|startup|guest|diag)|game|r3d|render|sound|drive|link|host|program|menus/(eeprom|dump|front|update))/' \
  "the menus' art above includes the board, the game, the runtime above its core, the host or another room of the menus: it draws on the canvases it is handed, and the front end hands it what it draws"
rule menus/update -- '(runtime/(ppc|devices|startup|guest|diag)/|game/|r3d/|render/|sound/|drive/|link/|host/|program/|menus/(eeprom|art|dump|front)/|menus/ui\.h)' \
  "the update above includes the board, the game, the runtime above its core, the host or another room of the menus: the settings and the front end call it through menus/update/update.h"
rule game/system -- 'game/(world|cars|race|course|testmode)/' \
  "the game's system layer above includes a higher game folder: call it through that folder's record in game/system/system_services.h"
rule sound/driver sound/dmb -- 'runtime/ppc/' \
  "a sound board's program above includes the PowerPC's machinery: it runs on its own register record and routine table, with the neutral rows of runtime/core/rows.h"
rule sound -- 'game/|host/|menus/' \
  "the sound board above includes the game or the host: the game reaches it through its UART and calls, the host through the host services"
rule sound/ssp -- 'sound/(board|mix|diag|driver|dmb)/' \
  "the sound chips above include another room of the sound board: the board and the diagnostics reach them through the records sound/ssp defines (the register log's row in front.h, the DSP's diagnostics' row in chip.h)"
rule drive/program -- 'runtime/ppc/' \
  "the drive board's program above includes the PowerPC's machinery: it runs on its own register record and routine table, with the neutral rows of runtime/core/rows.h"

rule link/transport -- 'link/(board/|ring/|lobby/|[a-z_]+\.h)' \
  "the link's transport above includes another room of the link: the session hands it its hooks through tqlink_config"
rule link/board -- 'link/(ring/|lobby/|[a-z_]+\.h)' \
  "the comm board above includes the link session, a ring or the lobby: they reach the board through the ring operations (link/board/comm_ring.h) and its sessions' record"
rule link/ring -- 'link/lobby/' \
  "the lockstep ring above includes the lobby: the lobby's step reaches the ring through the session's neighbours"
link_session_sources=$(find link -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | xargs -0 -r grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"link/(ring|lobby)/' || true)
if [ -n "$link_session_sources" ]; then
  echo "$link_session_sources" >&2
  echo "the link session above includes a ring or the lobby: they stand on the session, and the session reaches them through the ring operations it hands the board" >&2
  failed=1
fi

r3d_stages=(base walk gpu time workers car front)
for i in "${!r3d_stages[@]}"; do
  later=("${r3d_stages[@]:i+1}")
  [ ${#later[@]} -gt 0 ] || continue
  rule "r3d/${r3d_stages[$i]}" -- "r3d/($(IFS='|'; echo "${later[*]}"))/" \
    "the scene model's ${r3d_stages[$i]} stage above includes a later stage (the order is ${r3d_stages[*]}): call it through a declaration in r3d/base"
done
if [ -d r3d ]; then
  stray=$(find r3d -type f \( -name '*.h' -o -name '*.cpp' \) | grep -vE "^r3d/($(IFS='|'; echo "${r3d_stages[*]}"))/" || true)
  if [ -n "$stray" ]; then
    echo "$stray" >&2
    echo "a source of the scene model above lies in no stage: put it in the folder of its stage" >&2
    failed=1
  fi
fi

# loose FOLDER ROOMS...: every source of the folder lies in one of its rooms.
loose() {
  local folder=$1
  shift
  [ -d "$folder" ] || return 0
  local stray
  stray=$(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' \) | grep -vE "^$folder/($(IFS='|'; echo "$*"))/" || true)
  if [ -n "$stray" ]; then
    echo "$stray" >&2
    echo "a source of $folder/ above lies in no room ($*): put it in the room of its role" >&2
    failed=1
  fi
}
loose sound ssp board mix diag driver dmb
loose drive board ffb program

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "includes: the back ends, the D9 core, the runtime and its core, PowerPC and devices, the host, the menus' art, the update, the game's system layer, the sound board and its chips, the drive board's program, the link's rooms and the scene model's stages keep to their layers, and every source of sound/ and drive/ lies in a room"
