#!/usr/bin/env bash
# The include check on copies of the tree: the tree passes, and each plant
# of a case fails with its rule's message (or, where the case says so,
# still passes).
#   includes_test.sh SOURCE_ROOT
source_root=$1
. "$(dirname "$0")/../scripts/plant_cases.sh"

plant_copy() { cp -r "$1/scripts" "$1/render" "$1/runtime" "$1/sound" "$1/r3d" "$1/drive" "$1/host" "$1/menus" "$2/"; }
plant_run() { bash "$1/scripts/check_includes.sh" "$1"; }
check_case() { plant_case "$@"; }

check_case tree pass "" "" ""
check_case gl-includes-sdl fail "^render/gl/planted.cpp:1:#include <SDL2/SDL.h>$" \
  render/gl/planted.cpp '#include <SDL2/SDL.h>'
check_case d3d11-includes-sdl-header fail "a GPU back end above includes SDL" \
  render/d3d11/planted.h '  #  include "SDL_syswm.h"'
check_case gl-includes-host fail "a GPU back end above includes the host" \
  render/gl/planted.cpp '#include "host/platform.h"'
check_case d3d11-includes-menus fail "a GPU back end above includes the host" \
  render/d3d11/planted.cpp '#include "menus/menu.h"'
check_case d3d9-includes-host fail "a GPU back end above includes the host" \
  render/d3d9/planted.cpp '#include "host/platform.h"'
check_case back-end-on-the-board pass "" \
  render/gl/planted.cpp $'#include "runtime/core/log.h"\n#include "r3d/base/r3d_types.h"\n// SDL is the host\'s: #include <SDL.h> stays in a comment'
check_case d9-includes-sdl fail "^render/d9/planted.cpp:1:#include <SDL2/SDL.h>$" \
  render/d9/planted.cpp '#include <SDL2/SDL.h>'
check_case d9-includes-the-default-core fail "the D9 core above includes SDL, the host, a GPU back end" \
  render/d9/planted.h '#include "render/core/packets.h"'
check_case d9-on-the-board pass "" \
  render/d9/planted.cpp $'#include "render/d9/ops.h"\n#include "r3d/gpu/r3d_gpu_frame.h"\n#include "runtime/core/log.h"'
check_case core-includes-diag fail "^runtime/core/planted.cpp:1:#include \"runtime/diag/diag_calls.h\"$" \
  runtime/core/planted.cpp '#include "runtime/diag/diag_calls.h"'
check_case core-includes-startup fail "the runtime's core or devices above include" \
  runtime/core/planted.h '#include "runtime/startup/kaltorrecomp.h"'
check_case devices-include-guest fail "the runtime's core or devices above include" \
  runtime/devices/planted.cpp '#include "runtime/guest/vectors.h"'
check_case ppc-includes-guest fail "^runtime/ppc/planted.cpp:1:#include \"runtime/guest/vectors.h\"$" \
  runtime/ppc/planted.cpp '#include "runtime/guest/vectors.h"'
check_case core-includes-devices fail "^runtime/core/planted.cpp:1:#include \"runtime/devices/irq.h\"$" \
  runtime/core/planted.cpp '#include "runtime/devices/irq.h"'
check_case core-includes-ppc fail "the runtime's neutral core above includes the PowerPC's machinery" \
  runtime/core/planted.h '#include "runtime/ppc/ppc.h"'
check_case ppc-includes-devices fail "the PowerPC's machinery above includes the devices" \
  runtime/ppc/planted.cpp '#include "runtime/devices/guest_mem.h"'
check_case devices-include-ppc pass "" \
  runtime/devices/planted.cpp $'#include "runtime/ppc/tick.h"\n#include "runtime/core/log.h"'
check_case startup-includes-diag pass "" \
  runtime/startup/planted.cpp '#include "runtime/diag/field_diag.h"'
check_case startup-includes-link fail "^runtime/startup/planted.cpp:1:#include \"link/netplay.h\"$" \
  runtime/startup/planted.cpp '#include "link/netplay.h"'
check_case guest-includes-scene-model fail "the runtime above includes a board, the host, its menus or the program" \
  runtime/guest/planted.h '#include "r3d/front/r3d_scene.h"'
check_case startup-includes-sound-board fail "the runtime above includes a board, the host, its menus or the program" \
  runtime/startup/planted.cpp '#include "sound/board/sound.h"'
check_case devices-include-the-comm-board fail "^runtime/devices/planted.cpp:1:#include \"link/board/comm_board.h\"$" \
  runtime/devices/planted.cpp '#include "link/board/comm_board.h"'
check_case diag-includes-the-picture-output fail "the runtime above includes a board, the host, its menus or the program" \
  runtime/diag/planted.h '#include "render/field.h"'
check_case core-includes-the-host fail "the runtime above includes a board, the host, its menus or the program" \
  runtime/core/planted.cpp '#include "host/platform.h"'
check_case startup-includes-menus fail "the runtime above includes a board, the host, its menus or the program" \
  runtime/startup/planted.cpp '#  include "menus/ui.h"'
check_case startup-includes-the-program fail "the runtime above includes a board, the host, its menus or the program" \
  runtime/startup/planted.h '#include "program/bringup.h"'
check_case devices-on-their-own-records pass "" \
  runtime/devices/planted.cpp $'#include "runtime/devices/device.h"\n#include "runtime/core/host_boards.h"\n// the boards fit their rows: #include "sound/board/uart_row.h" stays in a comment'
check_case host-includes-the-force-output fail "^host/planted.cpp:1:#include \"drive/ffb/pad_rumble.h\"$" \
  host/planted.cpp '#include "drive/ffb/pad_rumble.h"'
check_case host-includes-the-drive-board fail "the host above includes the drive or sound board" \
  host/planted.h '#include "drive/board/drive_board.h"'
check_case menus-include-the-sound-board fail "the host above includes the drive or sound board" \
  menus/planted.cpp '#include "sound/board/sound.h"'
check_case host-on-the-boards-rows pass "" \
  host/planted.cpp $'#include "runtime/core/host_boards.h"\n#include "r3d/front/r3d.h"\n#include "render/field.h"'
check_case startup-on-the-port-records pass "" \
  runtime/startup/planted.cpp $'#include "runtime/core/port_records.h"\n#include "runtime/startup/boards.h"'
check_case driver-includes-ppc fail "^sound/driver/planted.cpp:1:#include \"runtime/ppc/ppc.h\"$" \
  sound/driver/planted.cpp '#include "runtime/ppc/ppc.h"'
check_case dmb-includes-ppc-registry fail "a sound board's program above includes the PowerPC's machinery" \
  sound/dmb/planted.h '#include "runtime/ppc/decomp.h"'
check_case driver-includes-game fail "the sound board above includes the game or the host" \
  sound/driver/planted.cpp '#include "game/system/sound_queue.h"'
check_case dmb-includes-host fail "the sound board above includes the game or the host" \
  sound/dmb/planted.cpp '#include "host/platform.h"'
check_case update-includes-the-settings fail "^menus/update/planted.cpp:1:#include \"host/settings.h\"$" \
  menus/update/planted.cpp '#include "host/settings.h"'
check_case update-includes-the-front-end fail "the update above includes the board, the game, the runtime above its core" \
  menus/update/planted.h '#include "menus/ui.h"'
check_case update-on-the-core-and-os pass "" \
  menus/update/planted.cpp $'#include "runtime/core/log.h"\n#include "os/os_file.h"\n#include "menus/update/update.h"'
check_case board-includes-menus fail "the sound board above includes the game or the host" \
  sound/board/planted.cpp '#include "menus/menu.h"'
check_case driver-on-the-neutral-rows pass "" \
  sound/driver/planted.cpp $'#include "runtime/core/rows.h"\n#include "sound/board/sound.h"'
check_case board-includes-devices pass "" \
  sound/board/planted.cpp '#include "runtime/devices/irq.h"'
check_case ssp-includes-board fail "^sound/ssp/planted.cpp:1:#include \"sound/board/replay.h\"$" \
  sound/ssp/planted.cpp '#include "sound/board/replay.h"'
check_case ssp-header-includes-diag fail "the sound chips above include another room of the sound board" \
  sound/ssp/planted.h '#  include "sound/diag/dsp_diag.h"'
check_case ssp-includes-mix fail "the sound chips above include another room of the sound board" \
  sound/ssp/planted.cpp '#include "sound/mix/mixer.h"'
check_case ssp-includes-driver fail "the sound chips above include another room of the sound board" \
  sound/ssp/planted.cpp '#include "sound/driver/cpu/bus.h"'
check_case ssp-includes-dmb fail "the sound chips above include another room of the sound board" \
  sound/ssp/planted.cpp '#include "sound/dmb/dmb.h"'
check_case ssp-on-its-own-the-core-and-the-devices pass "" \
  sound/ssp/planted.cpp $'#include "sound/ssp/chip.h"\n#include "runtime/core/log.h"\n#include "runtime/devices/irq.h"'
check_case rooms-include-the-chips-and-each-other pass "" \
  sound/board/planted.cpp $'#include "sound/ssp/front.h"\n#include "sound/diag/snd_diag.h"\n#include "sound/mix/mixer.h"' \
  sound/diag/planted.cpp $'#include "sound/ssp/chip.h"\n#include "sound/board/sound.h"'
check_case source-loose-in-sound fail "^sound/planted.cpp$" \
  sound/planted.cpp '#include "runtime/devices/irq.h"'
check_case header-outside-the-sound-rooms fail "a source of sound/ above lies in no room" \
  sound/fx/planted.h '#pragma once'
check_case source-loose-in-drive fail "a source of drive/ above lies in no room" \
  drive/planted.cpp '#include "drive/board/drive_board.h"'
check_case sources-deep-in-their-rooms pass "" \
  sound/driver/cpu/planted.cpp '#include "sound/board/sound.h"' \
  drive/ffb/planted.h '#pragma once' \
  sound/planted.txt 'not a source'
check_case walk-includes-front fail "^r3d/walk/planted.cpp:1:#include \"r3d/front/r3d_scene.h\"$" \
  r3d/walk/planted.cpp '#include "r3d/front/r3d_scene.h"'
check_case base-includes-walk fail "the scene model's base stage above includes a later stage" \
  r3d/base/planted.h '#include "r3d/walk/r3d_work.h"'
check_case time-includes-workers fail "the scene model's time stage above includes a later stage" \
  r3d/time/planted.cpp '#include "r3d/workers/r3d_bt.h"'
check_case car-includes-front fail "the scene model's car stage above includes a later stage" \
  r3d/car/planted.h '#  include "r3d/front/r3d_game.h"'
check_case source-outside-the-stages fail "a source of the scene model above lies in no stage" \
  r3d/planted.cpp '#include "r3d/base/r3d_types.h"'
check_case gpu-includes-the-base-and-the-walk pass "" \
  r3d/gpu/planted.cpp $'#include "r3d/base/r3d_types.h"\n#include "r3d/walk/r3d_work.h"\n#include "r3d/gpu/r3d_gpu_mesh.h"'
check_case front-includes-every-stage pass "" \
  r3d/front/planted.cpp $'#include "r3d/car/halvex.h"\n#include "r3d/workers/r3d_bt.h"\n#include "r3d/time/r3d_prev.h"'
check_case drive-program-includes-ppc fail "^drive/program/planted.cpp:1:#include \"runtime/ppc/ppc.h\"$" \
  drive/program/planted.cpp '#include "runtime/ppc/ppc.h"'
check_case drive-program-header-includes-ppc-rows fail "the drive board's program above includes the PowerPC's machinery" \
  drive/program/planted.h '#include "runtime/ppc/routine.h"'
check_case drive-program-on-the-neutral-rows pass "" \
  drive/program/planted.cpp $'#include "runtime/core/rows.h"\n#include "drive/board/drive_board.h"'

plant_finish "the include check passes the tree and catches every plant"
