// The table of diagnostic switches: every environment variable whose name
// begins "KT_" or "R3D_" that the tree reads, one row each. The one reader
// (runtime/core/switches.h) takes a row's key, kt_sw::NAME, so a name that
// is not here cannot be read; start-up still removes every such variable,
// listed or not, before the first read.
//
// A row: X(name, meaning, owner, text)
//   name     the variable's name, and its key kt_sw::name
//   meaning  the rules of switches.h its reads use, comma-separated: set,
//            text, on, not_zero, is <text>, number, or value (the value read
//            as it is and parsed where it is used); a switch read by two
//            rules in two places keeps and lists both
//   owner    the folders whose sources read it, comma-separated; a row owned
//            by tests/ alone is read by tests only and stays out of the list
//            in README.md
//   text     one line saying what it does
//
// README.md's list of diagnostic switches is made from this table by
// scripts/switch_list.sh; tests hold the two equal, and hold the table to
// the reads of the tree (scripts/check_switches.sh).
#pragma once

// clang-format off
#define KT_SWITCHES(X) \
  X(KT_2D_COMP, "is 0", "render/d3d9", "\"0\": the GPU 2D layers are composited whole, not by the rectangles of their covered blocks") \
  X(KT_2D_CULL, "value", "render/d3d9", "\"0\": the GPU 2D layers draw every block; \"1\": only covered blocks, without the blank-tile test") \
  X(KT_2D_DIRTYCHECK, "value", "render", "beginning \"1\": the 2D snapshot counts blocks that changed without a dirty mark") \
  X(KT_2D_EARLY, "is 0", "render/d3d9", "\"0\": the GPU 2D layers skip the early decision that a pass is unchanged") \
  X(KT_2D_GPU, "is 1", "render/d3d9", "\"1\": the Direct3D 9 back end draws the 2D layers on the GPU when it can (the CPU's layers otherwise)") \
  X(KT_2D_GPU_CHECK, "text", "render/d3d9", "N above 0: the GPU 2D layers of every N-th field checked against the CPU tile generator; \"-1\": at fields 700, 1650, 2500, 4500 and 9000") \
  X(KT_2D_GPU_DEBUG, "is 1", "render/d3d9", "\"1\": the GPU 2D layers' start-up check of the video-memory upload, and their debug view") \
  X(KT_2D_INC, "is 0", "render/d3d9", "\"0\": the GPU 2D layers redraw a changed pass whole, never by its changed blocks") \
  X(KT_2D_INCR, "is 0", "render/d3d9", "\"0\": the GPU 2D layers work out the cover and hashes of every block, never only the changed ones") \
  X(KT_2D_INCR_CHECK, "is 1", "render/d3d9", "\"1\": the GPU 2D layers' incremental cover and hashes are checked against the whole pass's") \
  X(KT_2D_INC_CHECK, "is 1", "render/d3d9", "\"1\": the GPU 2D layers kept after each redraw are counted against the CPU tile generator's") \
  X(KT_2D_SNAPCHECK, "on", "render", "the 2D snapshot's self-check against the live tile memory each field") \
  X(KT_ACCEL, "value", "host", "scripted input: \"FROM-TO\" windows of full accelerator, at most 32") \
  X(KT_AMBIENT, "text", "render/soft_old", "the older renderer's ambient level, fixed (0 to 1)") \
  X(KT_AUDIO_TRACE, "on", "host", "an audio queue line every 58th block (queue, underruns, gain, peaks)") \
  X(KT_BACKUP_PRELOAD, "text", "runtime/devices", "a file whose first 128 KB are loaded into the backup RAM at reset") \
  X(KT_BUILD_BENCH, "is 1, value", "r3d, render/d3d9", "the scene build worker runs its build benchmark before its loop; beginning \"0\": the Direct3D 9 self-test leaves out its vertex-buffer build bench") \
  X(KT_BUTTONS, "value", "host", "scripted input: a button mask ORed in every field") \
  X(KT_CALL_DIRECT, "text", "runtime/diag", "the call contract calls enabled routines directly") \
  X(KT_CALL_PROFILE, "text", "runtime/diag", "a file of run-loop entries counted per guest word, written at exit") \
  X(KT_CAM0, "number", "render/soft_old", "the older renderer's root matrix: 1 matrix 0 of the table, 2 the same transposed") \
  X(KT_CHARGE, "is 0", "runtime/ppc", "\"0\": no cost top-up of calls") \
  X(KT_CHARGE_INNER, "is 0", "runtime/ppc", "\"0\": no cost top-up of nested calls") \
  X(KT_CHEATS, "value", "runtime/devices", "a number ORed into the cheat word at the first latch") \
  X(KT_CLAMP_REPORT, "text", "runtime/diag", "the cost report at exit: \"1\" to standard error, else a file") \
  X(KT_COIN_AT, "value", "host", "scripted input: COIN 1 from field F for the press length") \
  X(KT_CORO, "is thread", "sound", "\"thread\": the sound driver resumes once a sample, not a field at a time") \
  X(KT_D3D9, "value", "render/d3d9", "beginning \"1\": on Windows the Direct3D 9 back end presents (the Direct3D 11 one when it does not start); not with KT_SOFT3D") \
  X(KT_D3D_CAP, "text", "render/core", "\"N[:count]\": writes count pictures (60 by default) from picture N on") \
  X(KT_D3D_FXSWEEP, "text", "render/core", "holds the game at a chosen picture and sweeps the filters over it") \
  X(KT_D3D_PASS_TIMES, "is 1", "render/core", "\"1\": GPU timing of the composition's passes") \
  X(KT_D3D_SHOT, "text", "render/core, render/d3d9", "up to 64 picture numbers whose finished back buffer is written") \
  X(KT_D9CHECK_HOLD, "number", "render/check", "N above 1: the D9 checker applies its packets only every N-th field") \
  X(KT_D9CHECK_SLOW, "number", "render/check", "milliseconds the D9 checker's consumer thread sleeps after each batch") \
  X(KT_D9CHECK_SLOWFULL, "number", "render/check", "milliseconds the D9 checker's consumer thread sleeps before a packet that carries the whole arena") \
  X(KT_D9CHECK_T, "text", "render/check", "the picture time at which the D9 checker draws every picture, 0 to 2 (1 by default)") \
  X(KT_D9CHECK_TARGET, "text", "render/check", "\"WxH\": the target size the D9 checker gives the core (the canvas width x 384 by default)") \
  X(KT_D9CHECK_THREAD, "is 1", "render/check", "\"1\": the D9 checker's packets are applied by a consumer thread, which compares no draw") \
  X(KT_D9_ATLAS_H, "number", "render/d9", "the D9 texture-cache atlas's rows (2,048 by default; 256 to 4,096)") \
  X(KT_D9_BASE, "value", "render/d9", "beginning \"1\": the D9 core's indices stay relative to their mesh, a base vertex a draw") \
  X(KT_D9_BTSIM, "value", "render/d3d9", "beginning \"1\": the Direct3D 9 back end takes its 3D packets from the build worker (needs KT_R3D_THREAD=2 and KT_2D_GPU=1)") \
  X(KT_D9_DEPTHK, "text", "render/d3d9", "the Direct3D 9 depth constant K, a real number above 0 (0.125 by default)") \
  X(KT_D9_DRAWS, "number", "render/d3d9", "the Direct3D 9 back end draws at most this many draws a picture, each alone") \
  X(KT_D9_DRAW_FROM, "text", "render/d3d9", "with KT_D9_SHOTS_ONLY=1, the first field the Direct3D 9 back end draws") \
  X(KT_D9_DRAW_TO, "text", "render/d3d9", "with KT_D9_VREFRESH, the last field whose refreshes the Direct3D 9 back end draws (all by default)") \
  X(KT_D9_EXP, "number", "render/d3d9", "the Direct3D 9 back end's experiment: 1 vertex colour alone, 2 a colour a draw (0 by default)") \
  X(KT_D9_FIXED, "value", "render/check", "beginning \"0\": the D9 checker skips the texture cache's boot test and the arena reservation") \
  X(KT_D9_GPUVAR, "text", "render/d3d9", "the Direct3D 9 GPU variant for the run: base old kill nohiz psmin no2d 540 384, or cycle") \
  X(KT_D9_IDLE2D, "number", "render/d9", "fields without a new R3D frame after which the D9 core presents the 2D layers alone (30; 0 never)") \
  X(KT_D9_IDX16, "value", "render/d9", "beginning \"1\": as KT_D9_BASE with 16-bit indices (before KT_D9_BASE)") \
  X(KT_D9_LOCK, "is 0", "render/d3d9", "\"0\": the Direct3D 9 back end trusts the pointer a buffer lock returns") \
  X(KT_D9_LOCK_SIM, "is 1", "render/d3d9", "\"1\": every Direct3D 9 buffer lock's pointer is moved back by its offset, as a driver that ignores it would") \
  X(KT_D9_MERGE, "value", "render/d9", "beginning \"0\": the D9 core draws draw by draw, never in merged runs (when KT_D9_RUNS is unset)") \
  X(KT_D9_NOGROW, "is 0", "render/d3d9", "\"0\": the Direct3D 9 arena buffers grow as the arena does, not made once at the reservation") \
  X(KT_D9_ORA_TRIS, "set", "render/check", "the D9 oracle also writes the triangle-owner plane and the per-vertex trace") \
  X(KT_D9_ORA_VCOL, "number", "render/check", "a number H of 0 or more: the D9 oracle writes the vertex colour picture under lighting hypothesis H (0 to 5)") \
  X(KT_D9_POOL_MB, "number", "render/d9", "the D9 packets' state pool in MB (10 by default, 9 at least)") \
  X(KT_D9_QMAX, "text, number", "render/check, render/d3d9", "the D9 core's queue maximum for folding at publish, under the D9 checker or the Direct3D 9 worker simulation") \
  X(KT_D9_REPEAT, "value", "render/d3d9", "beginning \"0\": the Direct3D 9 self-test leaves out its repeat check") \
  X(KT_D9_RUNS, "value", "render/d9", "beginning \"0\": the D9 core draws draw by draw, never in merged runs (before KT_D9_MERGE)") \
  X(KT_D9_SELFTEST, "value", "render/d3d9", "beginning \"1\": the Direct3D 9 back end's start-up self-test of its 3D path, whose four outcomes hold for the run") \
  X(KT_D9_SHEET_TILES, "value", "render/d3d9", "beginning \"0\": the Direct3D 9 sheet texture takes whole changed rows, not their 32-texel tiles") \
  X(KT_D9_SHOT, "value", "render/check", "up to 64 comma-separated fields that get D9 oracle dumps") \
  X(KT_D9_SHOTS_ONLY, "is 1", "render/d3d9", "\"1\": the Direct3D 9 back end draws only the KT_D3D_SHOT fields (and from KT_D9_DRAW_FROM on); the uploads still go") \
  X(KT_D9_SHOTVAR, "text", "render/d3d9", "the shot variants drawn for a D9 shot field, by name (game ids nodepth nohiz k0.001 k1 vcolour nofog vsflat vsr10 vsnocull; all by default)") \
  X(KT_D9_SYNC, "is 1", "render/d3d9", "\"1\": the Direct3D 9 back end uploads texture-coordinate-only ranges in full") \
  X(KT_D9_TARGET, "text", "render/d3d9", "\"WxH\": the Direct3D 9 3D target's size, before the internal size and the declared lines") \
  X(KT_D9_TC_BUDGET, "text", "render/d3d9", "the Direct3D 9 texture cache's texels a picture (0, no budget, by default)") \
  X(KT_D9_TC_LOADDROP, "on", "render/d3d9", "many stale atlas textures empty the Direct3D 9 atlas before the next picture") \
  X(KT_D9_TEXCACHE, "value", "render/d9", "beginning \"0\": the D9 core's texture-cache atlas is off") \
  X(KT_D9_TIMING, "is 1", "render/d3d9", "\"1\": the Direct3D 9 back end times its packet consumer and logs it every 500 pictures") \
  X(KT_D9_TSHOT, "is 1", "render/d3d9", "\"1\": a KT_D3D_SHOT field also writes the Direct3D 9 3D target (d3d9t_N.ppm)") \
  X(KT_D9_VMAX, "number", "render/d3d9", "the Direct3D 9 vertex buffer's most vertices (524,000 by default)") \
  X(KT_D9_VREFRESH, "text", "render/d3d9", "a rate in Hz: under KT_D9_BTSIM the Direct3D 9 back end draws a picture a display refresh, paced and blended") \
  X(KT_D9_VREFRESH_CRC, "is 1", "render/d3d9", "\"1\": with KT_D9_VREFRESH, each picture's CRC-32, identical consecutive pictures counted") \
  X(KT_D9_VREFRESH_LOG, "text", "render/d3d9", "with KT_D9_VREFRESH, a text file that gets a line for each picture drawn") \
  X(KT_D9_VS, "value", "render/d3d9", "the Direct3D 9 3D vertex program: \"r10\" the older one, \"nocull\" the one without culling; unset or \"auto\": the self-test's cull controls choose") \
  X(KT_DCALL_POISON, "text", "runtime/diag", "\"1\" or hex addresses: poisons the volatile registers before each call") \
  X(KT_DCALL_POISON_LEAVE, "text", "runtime/diag", "\"1\": poisons the volatile registers after the call as well") \
  X(KT_DEBUG_ASPECT, "value", "game/testmode", "0 or more: the aspect row the test pages hand the host in place of the stored one") \
  X(KT_DEBUG_COURSE, "value", "game/system", "a course number for the debug course query (none asks it)") \
  X(KT_DEBUG_FFB2, "value", "game/testmode", "up to 8 comma-separated numbers: the test pages' force-feedback values, each in place of the decoded one") \
  X(KT_DEBUG_FINISH_AT, "number", "game/race", "a race field at which our car is given its last lap in an online race (start-up removes it)") \
  X(KT_DEBUG_FRAMERATE, "value", "game/testmode", "0 or more: the test pages hand the host an unlocked frame rate when above 0, else locked") \
  X(KT_DEBUG_HALVEX, "is 1", "r3d", "\"1\": the imported car counts as latched whenever its pack is there") \
  X(KT_DEBUG_INPUT, "value", "game/testmode", "up to 12 comma-separated numbers: the test pages' input values (field 4 a steer-rate index, field 6 a device)") \
  X(KT_DEBUG_REGION, "value", "runtime/diag", "0 to 2: written into the game's region byte each field") \
  X(KT_DEBUG_SKY, "text", "game/course", "beginning \"0\": layer 0 of the scenery draws only its zone's own ids, without the whole sky") \
  X(KT_DEBUG_SOUNDTRACK, "value", "game/testmode", "0 or more: the soundtrack byte the test pages decode in place of the stored one") \
  X(KT_DEBUG_VSYNC, "value", "game/testmode", "0 or more: the vsync byte the test pages decode in place of the stored one") \
  X(KT_DECOMP, "text", "runtime/diag", "\"0\": no native routine runs in place of the guest's") \
  X(KT_DECOMP_ALSO, "text", "runtime/diag", "hex addresses: sets the listed routines' also flag") \
  X(KT_DECOMP_CSV, "text", "runtime/diag", "the routine table file read in place of \"functions.csv\"") \
  X(KT_DECOMP_DRAFTS, "text", "runtime/diag", "read and ignored: drafts always run") \
  X(KT_DECOMP_ONLY, "text", "runtime/diag", "hex addresses: only the listed routines run natively") \
  X(KT_DEC_RATE, "value", "runtime/devices", "the decrementer's ticks per microsecond in place of the timebase's") \
  X(KT_DIFF, "text, set", "runtime/diag, game/testmode", "\"all\" or hex addresses: differential probing of the listed routines; set at all: the test mode's port pages off") \
  X(KT_DIFF_EVERY, "text", "runtime/diag", "differential probing: probe every Nth call") \
  X(KT_DIFF_N, "text", "runtime/diag", "differential probing: probes per routine (50 by default)") \
  X(KT_DIFF_OUT, "text", "runtime/diag", "differential probing: the report file (\"diff_results.txt\" by default)") \
  X(KT_DISPATCH_LOG, "on", "runtime/ppc", "counts the dispatch's fallbacks by address and reports them at exit") \
  X(KT_DMB_LOG, "set, text", "sound", "a file of the music board's port writes; keeps the mixer on the board's thread") \
  X(KT_DMB_STREAM, "is 1", "program", "the MPEG ROM is read from vorn_mpeg.bin beside the program through 512 KB of pages") \
  X(KT_DMB_THREAD, "value", "sound", "beginning \"0\": the mixer runs on the board's thread") \
  X(KT_DMB_TRACE, "set", "sound", "a line for each of the music board's player and volume port writes") \
  X(KT_DRIVE_BOARD, "number", "drive", "a nonzero number fits the drive board without a wheel; 2 also centres the steering on its status") \
  X(KT_DRIVE_DIP1, "text", "drive", "hexadecimal: the drive board's DIP switch bank 1 in place of EF") \
  X(KT_DRIVE_DIP2, "text", "drive", "hexadecimal: the drive board's DIP switch bank 2 in place of FF") \
  X(KT_DRIVE_EMU, "text", "drive", "the drive board's fitting line on standard error") \
  X(KT_DRIVE_INJECT, "text", "drive", "\"field:hexbytes,...\" or \"@file\": command bytes written to the drive board at those fields") \
  X(KT_DRIVE_LOG, "text", "drive", "the drive board's log file (\"1\": drive_log.txt)") \
  X(KT_DRIVE_LOG_DETAIL, "on", "drive", "the drive board's log gives every pair") \
  X(KT_DROPPED, "on", "runtime/diag", "extra reports at the stop field") \
  X(KT_DSP_BENCH, "number", "bench", "with stage timing: fields of the SSP DSP benchmarks at the board's first field in a benchmark program (30; 0: the compiled programs' self-test only)") \
  X(KT_DSP_BLOCK, "number", "sound", "the SSP DSP passes run in blocks of this many samples, 1-64 (64)") \
  X(KT_DSP_CAPTURE, "text", "sound", "\"field[,samples[,prefix]]\": a capture of both chips' DSP passes armed at that board field") \
  X(KT_DSP_CENSUS, "text", "sound", "a file that every distinct SSP DSP program run is appended to at exit, with its pass count") \
  X(KT_DSP_LOOP, "text", "sound", "the SSP DSP loop plain programs run on: general, plain, fwd, pair, mul32, pairm32, compiled or translated (compiled)") \
  X(KT_DSP_THREAD, "value", "sound", "beginning \"1\": the SSP DSP passes run on a thread of their own, a block behind the voices") \
  X(KT_DUMP, "on, not_zero", "menus", "the asset dump: the scene's textures, the layers' tiles and their settled pictures as PNG files under \"dump\"") \
  X(KT_DUMP_AT, "value", "runtime/diag", "\"N[,name]\": at field N, the battery RAM and the scene dump") \
  X(KT_DUMP_SCENE, "on", "runtime/diag", "a scene dump at the stop field") \
  X(KT_ENTRY_WATCH, "text", "runtime/diag", "a hex address: a watch line the first 8 times the run loop reaches it") \
  X(KT_FFB2_LOG, "text", "program", "the force model's telemetry log file: the header once, then a row for each published record") \
  X(KT_FFB2_THREAD_LOG, "on", "drive", "the haptic thread's line each second: rate, period, sends, costs, gate and output") \
  X(KT_FFB_LOG, "on", "runtime/startup, drive", "force-feedback log lines") \
  X(KT_FFB_SIMHAP, "text", "drive, host", "a virtual joystick counts as having force feedback, and a wheel without a haptic device gets a simulated one (with the axes below)") \
  X(KT_FFB_SIMHAP_AXES, "text", "drive, host", "the axis count a joystick needs for KT_FFB_SIMHAP") \
  X(KT_FIELDS, "value", "program", "a stop field when the command line gives none") \
  X(KT_FIRE_EVERY, "value", "host", "scripted input: gun 1 trigger on fields whose number modulo N is below 4") \
  X(KT_FOG_TRACE, "set", "render/soft_old", "the older renderer's fog line for each drawn viewport") \
  X(KT_GPU_UPLOAD, "is ring", "render/core", "\"ring\": buffer writes go through an upload ring") \
  X(KT_GUN_X, "value", "host", "scripted input: gun 1's X coordinate") \
  X(KT_GUN_Y, "value", "host", "scripted input: gun 1's Y coordinate") \
  X(KT_HALVEX_ASSET, "text", "r3d", "an imported car's pack file, loaded in place of the sibling file") \
  X(KT_HALVEX_PRELOAD, "is 0", "r3d", "\"0\": the imported car's pack is not preloaded") \
  X(KT_HASH_EVERY, "value, number", "game/course, program, runtime/diag", "state hash lines every N fields (from 1 the scenery's whole sky is off too)") \
  X(KT_HASH_FRAME_PARTS, "on", "runtime/diag", "state hash lines with the picture's parts") \
  X(KT_HASH_LOG, "on", "runtime/diag", "state hash lines of every field to the log") \
  X(KT_HASH_OUT, "value", "runtime/diag", "the state hash file (\"hashes.txt\" by default)") \
  X(KT_HASH_SKIP, "value", "runtime/diag", "\"begin-end\" in guest RAM left out of the state hash") \
  X(KT_ICALL_OUT, "text", "runtime/diag", "a file of calls by register branch counted per caller and callee") \
  X(KT_INPUT_BACKEND, "text", "host", "the input back end in place of the settings file's") \
  X(KT_INPUT_BACKEND_LOSEPAD, "value", "host", "N: the pad count reads 0 in the steps up to N") \
  X(KT_INPUT_LOG, "text", "host, menus", "logs the game's input record on every change: the sampled record, and after the front end's filter the record the game gets") \
  X(KT_INTERP_ANGLE, "text", "r3d", "the pose matcher's angle limit (1.2 by default)") \
  X(KT_INTERP_CUT_ANGLE, "text", "r3d", "the pose matcher's camera-cut angle (0.1 by default)") \
  X(KT_INTERP_CUT_MOVE, "text", "r3d", "the pose matcher's camera-cut move (0.6 by default)") \
  X(KT_INTERP_DBG, "on", "r3d", "the pose matcher's rejection and camera lines") \
  X(KT_INTERP_MOVE, "text", "r3d", "the pose matcher's move limit (200 by default)") \
  X(KT_INTERP_TRACE, "text", "r3d", "a trace file of the interpolation self-check") \
  X(KT_INTERP_WLOG, "text", "r3d", "a world-position log file of the interpolation self-check") \
  X(KT_INTERP_WORLD, "on", "r3d", "the interpolation self-check's world-position test") \
  X(KT_INTERP_WORLD_MAX, "text", "r3d", "the pose matcher's world limit (4.0 by default)") \
  X(KT_IRQ_NESTED, "text", "runtime/diag", "not \"0\": the run loop ticks also in runs started inside a routine") \
  X(KT_LAYER_MASK, "value", "render", "a mask of the 2D layers drawn (15, all four, by default)") \
  X(KT_LIBM_PROBE, "on", "program", "the maths library self-check at start") \
  X(KT_LIGHT_FLIP, "set", "render/soft_old", "the older renderer's light vector negated") \
  X(KT_LINK, "text", "link/board", "fits the comm board without the menu: \"loop\" on the loopback ring, unit 1 of 1; \"host\" or \"join\" with their arguments through a LAN session; online-host and online-join play alone") \
  X(KT_LINK_ADDR, "text", "link/lobby", "a dotted IPv4 address the LAN session list also asks directly (with the LAN port)") \
  X(KT_LINK_BACKEND, "value", "link, link/lobby", "the link's back end in place of the saved one: \"modern\", \"MODERN\" or \"1\" MODERN, anything else lockstep") \
  X(KT_LINK_CATCHUP, "value", "link/lobby", "\"off\": a host's session has CATCH-UP OFF") \
  X(KT_LINK_CONTACT, "value", "link/lobby", "\"off\": KT_LINK online-host's session has CONTACT OFF") \
  X(KT_LINK_DELAY, "number", "link/hub, link/lobby", "the lockstep delay D in fields, 1 to 16: a KT_LINK session's (1 by default), and above 0 an online formation's in place of the hub's pick") \
  X(KT_LINK_DR, "text", "link/modern", "\"off\": no dead reckoning of the remote cars; else up to six numbers \"lead,blend,snap,cap,mode,blend floor\"") \
  X(KT_LINK_DRLOG, "text", "link/modern", "the dead-reckoning log file, its header at each MODERN set-up (written anew the first time, appended later)") \
  X(KT_LINK_DR_AIR, "text", "link/modern", "the height above the road at which a dead-reckoned car flies (0.3 by default; 0 or less never)") \
  X(KT_LINK_DR_GRAV, "text", "link/modern", "a dead-reckoned car's fall per field squared in the air (0.002963620023195719 by default)") \
  X(KT_LINK_DR_HEIGHT, "number", "link/modern", "0: dead reckoning probes no road height") \
  X(KT_LINK_FAULT_RAMTEST, "set", "link/board", "a comm board fitted by KT_LINK fails its RAM test (command 1 answers 1)") \
  X(KT_LINK_FAULT_DIE, "number", "link/ring", "a field at which the lockstep ring ends the program with status 3") \
  X(KT_LINK_FAULT_QUIT, "value", "link/ring", "\"ring:field[:state]\": the program ends with status 0 at that field of that ring number (in that game state)") \
  X(KT_LINK_FAULT_QUIT_HOST, "number", "link/ring", "a field at which a unit that took over as host ends the program with status 0") \
  X(KT_LINK_FAULT_RXERR, "number", "link", "a field from which the lockstep ring's receives answer that the ring has ended") \
  X(KT_LINK_FAULT_STALL, "value", "link/ring", "\"field:ms\": the lockstep ring hangs that many ms at that field") \
  X(KT_LINK_HASHLOG, "text", "link, link/lobby", "a trace file of the link session, opened at each session-up release (written anew the first time, appended later)") \
  X(KT_LINK_HUB, "text", "link/hub", "the online hub as \"host[:port]\", in place of online.ini's hub_host") \
  X(KT_LINK_HUB_KEY, "text", "link/hub", "the online hub's key as 64 hexadecimal digits, in place of online.ini's hub_key (an invalid one is ignored)") \
  X(KT_LINK_HUB_WAIT_MS, "number", "link/lobby", "KT_LINK online-host and online-join: how long the lobby waits for the race in ms (120,000 by default)") \
  X(KT_LINK_LEAVER, "value", "link/lobby", "\"park\": KT_LINK online-host's session has LEAVER PARK") \
  X(KT_LINK_LOCK_FIELDS, "number", "link/lobby", "KT_LINK host: lock with two or more players after that many fields") \
  X(KT_LINK_LOG, "text", "link/lobby", "the first lobby of a run sends the log (standard error) to the end of this file") \
  X(KT_LINK_NOKEEP, "set", "link/lobby", "an online lobby that opens never keeps the hub session of the previous one") \
  X(KT_LINK_NOPIN, "set", "link/lobby", "a host handed an online session does not hold its difficulty and game mode") \
  X(KT_LINK_ONLINE_PARK, "value", "link/hub, link/lobby", "beginning \"0\": an online host that leaves in the race dissolves the session instead of being parked") \
  X(KT_LINK_PACE, "text", "link/modern", "a number above 0: the MODERN back end paces its field ends") \
  X(KT_LINK_PORT, "number", "link/lobby", "the LAN port, 1 to 65535, in place of 17265") \
  X(KT_LINK_PREPARK, "value", "link, link/modern", "beginning \"0\": an online unit that leaves before its race is parked as it stands, not as a cabinet that did not press START") \
  X(KT_LINK_PROBE_TEST, "number", "link/modern", "a number above 0: every block read of another unit probes the game's ground and car around that unit's car, a count line at the first read and every 1,000th") \
  X(KT_LINK_RESYNC2, "value", "link, link/modern, link/lobby", "beginning \"0\": an online unit that leaves in its race is not parked as a cabinet that did not press START") \
  X(KT_LINK_RIVALS, "value", "link/lobby", "\"off\": a host's session has COMPUTER CARS OFF") \
  X(KT_LINK_TEST_PRESS, "text", "link/lobby", "scripted presses of a released session: \"ring:field:mask\" items joined by commas") \
  X(KT_LINK_TIMEOUT, "number", "link", "the lockstep ring's peer time-out in ms in place of 5,000, when KT_LINK_TIMEOUT_MS gives none") \
  X(KT_LINK_TIMEOUT_MS, "number", "link", "the lockstep ring's peer time-out in ms in place of 5,000") \
  X(KT_LINK_TIMERS, "is 1", "link/modern", "\"1\": a presented block's running countdown and race clock are aged by the fields it lags behind the schedule, its checksum made anew") \
  X(KT_LINK_TIMESCALE, "text", "link/modern, link/hub", "the MODERN back end's time scale, 0.02 to 1 (1 by default): the field period is 17,384 microseconds divided by it") \
  X(KT_LINK_TRACE, "set, number", "link, link/lobby, link/modern, runtime/startup", "a link line after each field step whose status changed, and the transport's own lines; 2 or more: the transport's packets as they come in") \
  X(KT_LINK_VERSION, "text", "link", "the version text the units of a session compare, in place of the build's") \
  X(KT_MASK_COL, "text", "runtime/diag", "the routine table's column of output masks") \
  X(KT_MIPS, "value", "runtime/ppc", "guest instructions per microsecond (100 by default)") \
  X(KT_MODEL_DUMP, "number", "render/soft_old", "the older renderer prints the first N models it draws from the field KT_NODE_FROM on") \
  X(KT_MSAA, "text", "render/d3d9", "beginning \"2\" or \"4\": the Direct3D 9 back end's multisampling (else none; unset: the platform's)") \
  X(KT_MUSIC_DIR, "text", "sound", "the folder of the custom soundtrack's MP3 files, in place of \"Music\" beside the program") \
  X(KT_MUSIC_TRACE, "set", "sound", "every sound command announced, cue stops and starts, and missing files") \
  X(KT_NAME_STICK_DZ, "number", "runtime/startup", "the name entry stick's dead zone in place of the stored one") \
  X(KT_NAME_STICK_RATE, "number", "runtime/startup", "the name entry stick's rate in place of the stored one") \
  X(KT_NAME_WHEEL, "is 0", "runtime/startup", "\"0\": the name entry's wheel input is off") \
  X(KT_NETPLAY, "set, text", "link, link/board", "the two-machine input exchange: \"host:PORT\" or \"join:ADDR:PORT\"; set beside KT_LINK, no comm board is fitted") \
  X(KT_NET_DELAY, "number", "link", "the two-machine exchange's input delay in fields, 1 to 30 (3 by default)") \
  X(KT_NODE_DUMP, "number", "render/soft_old", "the older renderer prints the first N nodes that load a matrix from the field KT_NODE_FROM on") \
  X(KT_NODE_FROM, "number", "render/soft_old", "the first field of KT_NODE_DUMP and KT_MODEL_DUMP (0 by default)") \
  X(KT_NOTHROTTLE, "on", "host", "the presenter does not wait for the field's deadline") \
  X(KT_NO_2D, "on", "render", "no 2D layers drawn") \
  X(KT_NO_DMB, "set", "sound", "no music board") \
  X(KT_NO_FOG, "set", "render/soft_old", "the older renderer draws neither fog nor fog fill") \
  X(KT_NO_LOS, "set", "r3d", "every line-of-sight result word reads 0") \
  X(KT_NO_MIPS, "set", "render/soft_old", "the older renderer samples level 0 only") \
  X(KT_NO_SOUND, "set", "sound", "no sound board") \
  X(KT_NO_SPECULAR, "set", "render/soft_old", "the older renderer draws no specular highlight") \
  X(KT_NO_TEXTURES, "set", "render/soft_old", "the older renderer draws every polygon untextured") \
  X(KT_OLD3D, "set", "render/soft_old", "the older software renderer draws the 3D picture from the board's memories (needs KT_R3D_EMU)") \
  X(KT_OLD_PROJ, "set", "render/soft_old", "the older renderer takes the default projection for every viewport") \
  X(KT_ONLINE_NAME, "text", "link/lobby", "the online player name in place of the settings file's") \
  X(KT_OPTIONS, "value", "runtime/devices", "a number in place of the option word at the first latch") \
  X(KT_PACE_L, "value", "render/d9", "the D9 pacer's lead fixed at this many fields, in lead mode too") \
  X(KT_PACE_LEAD, "value", "render/d9", "beginning \"1\": the D9 pacer shows the newest field at its refresh, extrapolating up to one packet interval") \
  X(KT_PACE_LMAX, "value", "render/d9", "the D9 pacer's largest adaptive lead in fields (4 by default)") \
  X(KT_PACE_MODE, "value", "render/d9", "the D9 pacer's lead: \"adaptive\", or a fixed number of fields from 0.5 to 8 (3 fixed by default)") \
  X(KT_PAD_TRACE, "value", "host", "scripted input: a pad trace file replayed on the driving board") \
  X(KT_PAD_TRACE_LOG, "on, text", "host, runtime/startup", "pad trace lines on standard error") \
  X(KT_PICK, "text", "render/soft_old", "\"x,y\": the older renderer prints the triangle that last drew that pixel after each viewport, drawn on one thread") \
  X(KT_POKE, "value", "runtime/diag", "up to 63 timed pokes \"first[-last]:address:bytes:value\" into guest RAM") \
  X(KT_PORT_FFB2, "value", "game/system", "comma-separated values in place of the second force-feedback port's") \
  X(KT_PORT_INPUT, "value", "game/system", "comma-separated values in place of the input ports'") \
  X(KT_PRESS, "value", "host", "scripted input: \"F:mask\" presses, at most 64") \
  X(KT_PRESS_FIELDS, "text", "host", "scripted input: the length of every timed press (8 by default)") \
  X(KT_R3DREF_STATS, "set", "render/soft_old", "the older renderer's statistics lines for each viewport, drawn on one thread") \
  X(KT_R3D_BAKED, "on", "render/d3d11", "the 3D programs come from precompiled blobs, not compiled at start") \
  X(KT_R3D_BOARD, "is 1", "r3d", "\"1\": the board glue's null mode whatever the memory mode") \
  X(KT_R3D_BOARD_STAT, "set", "r3d", "the board glue's statistics") \
  X(KT_R3D_BT_SLOW, "number", "r3d", "milliseconds the build worker sleeps after each build or walk") \
  X(KT_R3D_CHUNK, "number", "r3d", "the fused build's chunk size (512 by default, 0 for none)") \
  X(KT_R3D_CHUNK_NESTED, "is 0", "r3d", "\"0\": the fused build cuts no nested chunks") \
  X(KT_R3D_D9CHECK, "on", "render/check", "the D9 checker: each field's build goes through the D9 core to a back end that compares every vertex") \
  X(KT_R3D_DMA_TRACE, "set", "r3d", "logs every culling and polygon copy with its class") \
  X(KT_R3D_DRAWLIST, "text", "r3d", "not \"0\": the direct walk records a draw list") \
  X(KT_R3D_DUMP, "set", "r3d", "with KT_R3D_STATS, each viewport's batches one build later") \
  X(KT_R3D_EMU, "number", "r3d", "the scene memory mode (0 by default: the game's recorded calls)") \
  X(KT_R3D_FASTFEED, "value", "r3d", "0 off, 1 the recorded calls feed the stream (default), 2 also compared") \
  X(KT_R3D_FUSE, "value", "r3d", "0 three passes, 1 the fused build (default), 2 fused and checked") \
  X(KT_R3D_FUSE_REUSE, "value", "r3d", "beginning \"0\": the fused build does not reuse the stream's buffer") \
  X(KT_R3D_GHASH, "value", "r3d", "a hash of the GPU frame per build into \"ghash.txt\" (2: with ranges)") \
  X(KT_R3D_GPU, "value", "r3d", "\"1\" forces GPU frames, \"0\" forbids them, \"2\" CPU batches and a compare") \
  X(KT_R3D_GPU_FAILGROW, "number", "r3d", "a vertex count past which one arena growth fails") \
  X(KT_R3D_GPU_LRU, "is 0", "r3d", "\"0\": the mesh cache's eviction is off") \
  X(KT_R3D_GPU_LRULIST, "is 0", "r3d", "\"0\": the mesh cache evicts by a sort in place of its list walk") \
  X(KT_R3D_GPU_VLIMIT, "number", "r3d", "a vertex limit of the mesh arena in place of 3,000,000") \
  X(KT_R3D_HISNAP_FULL, "is 1", "r3d", "\"1\": the high snapshot copies all 800 node records") \
  X(KT_R3D_IDCHECK, "value", "r3d", "not empty nor \"0\": identities are kept and checked without recording") \
  X(KT_R3D_INTERP, "on", "r3d", "the interpolation self-check") \
  X(KT_R3D_LEAD_CHECK, "on", "r3d", "measures in pixels how far each blended instance leads or lags") \
  X(KT_R3D_LIVE, "set", "r3d", "the build reads the live board memories, not the flush snapshots") \
  X(KT_R3D_LOSREC, "text", "r3d", "a file that records the line-of-sight results") \
  X(KT_R3D_LOSREPLAY, "text", "r3d", "a file of line-of-sight results replayed in place of the walk's") \
  X(KT_R3D_LOS_CANCEL, "is 1", "r3d", "\"1\": a late line-of-sight walk is cancelled, not kept") \
  X(KT_R3D_LOS_CHECK, "is 1", "r3d", "\"1\": the worker's line-of-sight results are checked against a walk") \
  X(KT_R3D_LOS_LATE, "is 1", "r3d", "\"1\": the line-of-sight walk runs late on the build worker") \
  X(KT_R3D_LOS_THREAD, "is 1", "r3d", "\"1\": the late line-of-sight walk has a thread of its own") \
  X(KT_R3D_MODEL, "number", "r3d", "the model mirror's mode in place of the one recording decides") \
  X(KT_R3D_MT, "is 1, is 2", "r3d", "the fused build's threads: \"1\" three, \"2\" two, else one") \
  X(KT_R3D_MT_SPIN, "number", "r3d", "the fused build's spin count (4000 by default)") \
  X(KT_R3D_NAN, "set", "r3d", "reports a matrix with a non-finite element (the first 3)") \
  X(KT_R3D_NOSUBKEY, "value", "r3d", "set and not \"0\": identity sub-keys are off") \
  X(KT_R3D_NSM_WATCH, "number", "r3d", "a word address whose puts and covering DMAs are logged") \
  X(KT_R3D_OVR_FAST, "value", "r3d", "\"0\": the recorded calls are applied without the fast path") \
  X(KT_R3D_PERF, "on, set", "r3d, render/core", "timing of the scene build and the picture composition") \
  X(KT_R3D_PHASES, "is 1", "r3d", "\"1\": per-build phase timing") \
  X(KT_R3D_PREV, "on, text", "r3d", "the previous-pose tracking on or off, overriding the back end's choice") \
  X(KT_R3D_PREV_CHECK, "on", "r3d", "checks the previous poses against an independent matcher") \
  X(KT_R3D_PREV_DBG, "text", "r3d", "a field: a previous-pose line per field for 200 fields from it") \
  X(KT_R3D_PREV_TIME, "set", "r3d", "timing statistics of the previous-pose tracking") \
  X(KT_R3D_REPORT, "number, set", "r3d", "N: a stream report at the Nth build") \
  X(KT_R3D_REPORT_TREE, "set", "r3d", "with KT_R3D_REPORT, a tree dump as well") \
  X(KT_R3D_RESLOCK, "is 1", "r3d", "\"1\": the resource lock blocks in place of the journal") \
  X(KT_R3D_STATIC, "number", "r3d", "the static scene: 0 off, 1 on, above 1 on with read checks") \
  X(KT_R3D_STATS, "set", "r3d", "a line of build counts every 60th build") \
  X(KT_R3D_STREAM, "number, text", "r3d", "the scene's stream mode (0 direct walk to 4 the recorded calls)") \
  X(KT_R3D_TEX, "number", "r3d, menus", "the texture mode in place of the one recording decides; 2 or more with the asset dump on also compares the sheet's residency keys with the dump's hashes") \
  X(KT_R3D_THREAD, "is 1, is 2", "r3d", "\"1\" or \"2\": the scene model's build thread starts") \
  X(KT_R3D_UVPATCH, "is 0", "r3d", "\"0\": the mesh cache patches no texture coordinates") \
  X(KT_R3D_VMX, "value", "r3d", "read and has no effect") \
  X(KT_R3D_VMX_CHECK, "is 1", "r3d", "\"1\": the streaming evaluator's vector-unit check") \
  X(KT_R3D_VMX_EMU, "is 1", "r3d", "\"1\": the streaming evaluator forms products as the vector unit does") \
  X(KT_RAM_EVERY, "value", "runtime/diag", "\"N[,directory]\": the first 2 MB of guest RAM every N fields") \
  X(KT_RENDER, "on", "runtime/diag", "state hash lines of every field rendered") \
  X(KT_RENDER_HZ, "number", "render/core", "the display's rate in place of the one the mode reports") \
  X(KT_RENDER_PRIO, "number", "render/core", "the render thread's priority (-1, below normal, by default)") \
  X(KT_RENDER_STATS, "on", "render/core", "a render report every 5 s (presents, repeats, skips, folds, waits)") \
  X(KT_RENDER_THREAD, "is 0", "render/core", "\"0\": no render thread, every picture drawn on the game thread") \
  X(KT_RENDER_THREADS, "number", "render/soft_old", "the older renderer's raster threads, 1 to 16 (the processors less one by default)") \
  X(KT_RENDER_TRACE, "text", "render/core", "a trace file of tracked instance positions") \
  X(KT_ROAD_PROBE, "value", "game/system", "\"in,out,call\": a road probe's two files and its call count") \
  X(KT_SAVE_NV, "on", "runtime/diag", "an nv save at the stop field") \
  X(KT_SELECT_WHEEL, "is 0", "runtime/startup", "\"0\": the selection's wheel input is off") \
  X(KT_SHOT_EVERY, "value", "runtime/diag", "\"N[,directory]\": a screenshot every N fields") \
  X(KT_SHOT_WINDOW, "value", "runtime/diag", "\"first-last\": the fields the screenshots are taken in") \
  X(KT_SND_BATCH, "value", "sound", "beginning \"0\": the sound driver resumes once a sample, not a field at a time") \
  X(KT_SND_CYTR, "set", "sound/driver", "with the trace window: a line for every halfword the sound driver charges") \
  X(KT_SND_DSPDUMP, "text", "sound", "at exit both chips' registers 0x400-0xBFE written to <value>0.txt and <value>1.txt") \
  X(KT_SND_INJECT, "text, set", "sound", "\"field:hexbytes,...\": bytes put into the sound board's command ring at those guest fields") \
  X(KT_SND_IRQLOG, "set", "sound/driver", "a line for every interrupt the sound driver takes") \
  X(KT_SND_LOADLOG, "set", "sound/driver", "lines when the sound driver's registers are saved or loaded") \
  X(KT_SND_LOG, "set, text", "sound", "an event log file of the sound board; keeps the mixer on the board's thread") \
  X(KT_SND_LOG408, "set", "sound", "the sound event log and ordered hash keep the chips' monitor register writes") \
  X(KT_SND_RAMDUMP, "text", "sound", "\"field[:sample],prefix\": both sound RAMs written to prefix_1.bin and prefix_2.bin then") \
  X(KT_SND_REPLAY, "on, is 3, set", "sound", "the replay self-test of the sound board; keeps the mixer on the board's thread") \
  X(KT_SND_REPLAYDBG, "set", "sound", "a line for the first read a sound program's replay finds no log entry for, and the music board's checkpoint at a save") \
  X(KT_SND_RLOG, "value", "sound", "beginning \"0\": the sound board keeps no replay log") \
  X(KT_SND_RLTRACE, "set", "sound", "lines for the sound driver's checkpoints, replays and the reads its replay log takes or gives back") \
  X(KT_SND_SPLIT, "set", "sound", "every 500 fields a line of the levels of the two chips and the music") \
  X(KT_SND_TIME, "value", "sound", "a sound board timing report at exit; \"2\" adds the time by part") \
  X(KT_SND_TRACE, "set", "sound", "a line for every guest write to the sound UART") \
  X(KT_SND_TW, "value", "sound/driver", "\"field:sample-field:sample\": the sound driver's trace window") \
  X(KT_SOFT3D, "set", "host, render/d3d9", "the SDL renderer with the software rasterizer, no GPU presenter") \
  X(KT_SOUND_THREAD, "value", "sound", "beginning \"0\": the sound board runs inline on the guest's thread") \
  X(KT_SPEED_PCT, "value", "host", "5 to 400: the field period for that speed in percent") \
  X(KT_STAGE, "not_zero", "runtime/core", "stage timing, with a report every 500 fields") \
  X(KT_STAGE_FINE, "value", "runtime/core", "beginning \"0\": stage timing without fine timing") \
  X(KT_STAGE_SPIKE_GUEST, "not_zero", "runtime/core", "spikes are a field's guest time, not its wall time") \
  X(KT_STAGE_SPIKE_MS, "value", "runtime/core", "the spike threshold in ms (24 by default)") \
  X(KT_START_AT, "value", "host", "scripted input: START and the gun 1 trigger from field F") \
  X(KT_STEER, "value", "host", "scripted input: the steering sweeps with period S in the accelerator windows") \
  X(KT_STUB_KEPT, "text", "runtime/diag", "\"1\": records the non-volatile registers each called routine changed") \
  X(KT_SWITCHES_TEST_PROBE, "set, text, on, not_zero, is 0, number, value", "tests/runtime", "the switch reader's own test probe; no program source reads it") \
  X(KT_TEST_ARENA_CHECK, "on", "render/core", "a screenshot request every 2,000th field from 3,000 to 21,000") \
  X(KT_TEST_FREEZE_AT, "number", "link", "the field of the KT_TEST_FREEZE_MS block (3000 by default)") \
  X(KT_TEST_FREEZE_MS, "number", "link", "the event pump blocks that many ms once at a field of a session that is up") \
  X(KT_TEST_FREEZE_NOWD, "set", "link", "the link's watchdog is not started") \
  X(KT_TEST_HANG, "set, value", "program", "\"N[:S]\": at field N, spins S seconds (10) for the hang watch") \
  X(KT_TEST_LOBBY_FREEZE, "value", "link", "up to 8 \"[t]N:[o]ms\" entries: the loop blocks ms once in the online lobby at lobby pump N (t: N ms after the first), inside the event pump or (o) outside it") \
  X(KT_TEST_LOBBY_START_MS, "number", "link/lobby", "an online host in a session of two or more presses START that many ms after its first such lobby step") \
  X(KT_TEST_NO_FOLD, "on", "render/core", "the render queue never folds: the game waits for the renderer") \
  X(KT_TEST_PRESENT_DELAY_US, "number", "render/core", "microseconds the render thread waits before each present") \
  X(KT_TEST_STALL, "number", "render/core", "milliseconds the render thread stalls on each new picture") \
  X(KT_TEST_TRACE, "on", "render/core", "logs the render queue's folds and submissions") \
  X(KT_TEST_WATCH_V, "text", "render/core", "\"first,count\": checks the watched vertices after each write") \
  X(KT_TEX_BUDGET, "value", "render/core", "texels decoded per picture in place of 262,144") \
  X(KT_TEX_DUMP, "text", "render/soft_old", "a file name (no folders) in the dump folder \"dump\": the older renderer writes its texture memory there once, raw") \
  X(KT_TEX_DUMP_AT, "number", "render/soft_old", "the field from which KT_TEX_DUMP writes (0 by default)") \
  X(KT_TEX_TRACE, "set", "render/soft_old", "the older renderer's texture queue lines") \
  X(KT_TILEGEN_CHECK, "on", "render", "draws 2D with both renderers and reports differing pixels") \
  X(KT_TILEGEN_JOBBENCH, "on", "render", "also renders each 2D pass through the job renderer, for timing") \
  X(KT_TILEGEN_PERF, "on", "render", "timing of the 2D pass every 1,000 passes") \
  X(KT_TILEGEN_REF, "on", "render", "draws 2D with the reference renderer") \
  X(KT_TILEGEN_REGS, "on", "render", "logs the layer registers whenever register 0x20 changes") \
  X(KT_TRACE_CALLS, "text", "runtime/diag", "\"N[@F]\": a line for each of the first N run-loop steps from field F") \
  X(KT_TRACE_FRAMES, "on", "program", "a line at each field") \
  X(KT_TRANS_MT, "text", "host", "the manual transmission is on") \
  X(KT_TRI_MAX, "number", "render/soft_old", "the older renderer's largest drawn triangle box in pixels (larger ones are skipped)") \
  X(KT_UI, "number", "menus", "a nonzero number forces the front end on, 0 forces it off") \
  X(KT_UI_DIR, "text", "menus", "the front end's data folder in place of \"ui\" beside the executable") \
  X(KT_UI_PRESS, "text", "menus", "the front end's press script: comma-separated BUTTON@FIELD or BUTTON@?STATE[+DELAY] entries, at most 256") \
  X(KT_UI_SFX_DEVICE, "is 0", "host", "\"0\": menu sounds go into the game's audio queue, not a device of their own") \
  X(KT_UI_SHOT_DIR, "text", "menus", "a folder for the front end's screenshots: the game 150 fields into ATTRACT or GAME, the front end's pictures two fields after each change") \
  X(KT_UI_SIMPAUSE, "is 0", "menus", "\"0\": the pause overlay shows without holding the game") \
  X(KT_UI_TRACE, "on", "host, menus, runtime/startup", "menu and video log lines beginning \"[ui] \"") \
  X(KT_UPDATE_CHECK, "is 0, is 1", "menus", "\"0\": no update check at start-up; \"1\": the start-up check shows its dialog") \
  X(KT_UPDATE_URL, "text", "menus/update", "the update check's base URL in place of the settings file's update_url and the built-in one") \
  X(KT_VERTEX_SCALE, "text", "render/soft_old", "the older renderer's vertex scale in place of 2048") \
  X(KT_VIDEO_TRACE, "on", "runtime/startup", "a video line when the game's declared canvas changes") \
  X(KT_VP, "number", "render/soft_old", "the older renderer draws only viewport N of each pass") \
  X(KT_VP_TRACE, "set", "render/soft_old", "the older renderer's line for each drawn viewport") \
  X(KT_VROMTEX_TRACE, "set", "render/soft_old", "the older renderer's line for each VROM texture port load") \
  X(KT_WATCH, "value", "runtime/diag", "\"address:bytes\" guest RAM watches, up to 31") \
  X(KT_WAV, "text", "sound", "a WAV file of the mixed stereo output") \
  X(KT_WAV_OUT, "text", "sound", "a WAV file of the mixed stereo output, when KT_WAV is not set") \
  X(KT_WHEEL, "value", "host", "scripted input: \"FROM-TO:value\" steering windows, at most 32") \
  X(KT_WHEEL_INI, "text, value", "host", "a file of wheel layout overrides for the replay") \
  X(KT_WHEEL_LOG, "text", "host", "not \"0\": the wheel log is on from the start") \
  X(KT_WHEEL_LOG_MS, "text", "host", "the wheel log's period in ms (1,000 by default)") \
  X(KT_WHEEL_REPLAY, "text", "host", "scripted input: the wheel trace of KT_WHEEL_SIM is replayed") \
  X(KT_WHEEL_SIM, "text, value", "host", "a wheel trace file replayed on the driving board") \
  X(KT_WHEEL_SIM_ID, "text, value", "host", "the replayed wheel's vendor and product, \"%x:%x\" (346E:0005)") \
  X(KT_WHEEL_TRACE_LOG, "text", "host", "wheel trace lines on standard error") \
  X(KT_WHEEL_VIRT, "text", "host", "virtual wheels attached at start-up, up to 16 entries") \
  X(KT_WHEEL_VIRT_FFB, "text", "host", "the start-up probe counts a virtual wheel as having force feedback") \
  X(KT_WHEEL_VIRT_SCRIPT, "text", "host", "a script of the virtual wheels' inputs") \
  X(R3D_NOMERGE, "set", "r3d", "the model decode merges no polygons") \
  X(R3D_PICK, "value", "render", "\"x,y\": the software rasterizer prints the pixel's batch, texture, colour, depth")
// clang-format on
