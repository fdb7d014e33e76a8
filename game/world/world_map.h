// The guest memory map of the 3D world building: the scene build state
// block (guest 0x100200-0x1005B7), the object table, and the program
// image's templates and tables that the world routines read. Every cell is
// named once, here.
//
// Byte order: the state block's words are big-endian (the guest's order).
// The culling copy, the viewport node image inside the state block, the
// level-of-detail table and the SCSI script lists hold byte-reversed words,
// in the order the board reads them over PCI; their values are given as the
// board reads them. The board's own layout of culling memory (viewports,
// LOD slots, node pool, matrix table, lists) is the scene model's, in
// r3d/base/r3d_records.h.
#pragma once
#include <cstdint>

#include "game/system/system_map.h"
#include "r3d/base/r3d_records.h"
#include "runtime/devices/guest_map.h"

// ---- the scene build state block ---------------------------------------------------------

constexpr uint32_t k_frame_parity = 0x100200;      // u32 0 or 1: picks the LOD change bitmap
constexpr uint32_t k_cull_copy_base = 0x100204;    // u32: guest address of the culling copy
constexpr uint32_t k_list_depth = 0x100208;        // u32: 4 x the current list level
constexpr uint32_t k_next_viewport = 0x10020C;     // u32: id of the next viewport
constexpr uint32_t k_next_node = 0x100210;         // u32: id of the next node
constexpr uint32_t k_next_view_slot = 0x100214;    // u32: next view matrix slot
constexpr uint32_t k_next_node_slot = 0x100218;    // u32: next node matrix slot
constexpr uint32_t k_list_starts = 0x10021C;       // 16 x u32: each level's list start id
constexpr uint32_t k_list_positions = 0x10025C;    // 16 x u32: each level's next free id
constexpr uint32_t k_list_lasts = 0x10029C;        // 16 x u32: each level's last word, 0 none
constexpr uint32_t k_dma_write = 0x1002DC;         // u32: write pointer of the DMA list
constexpr uint32_t k_float_scratch = 0x1002E0;     // u32: floats on their way into board words
constexpr uint32_t k_node_word3_flags = 0x1002E4;  // u32: ORed into word 3 of every node
constexpr uint32_t k_lod_changed_0 = 0x1002E8;     // 8 x u32: LOD change bitmap of parity 0
constexpr uint32_t k_lod_changed_1 = 0x100308;     // 8 x u32: LOD change bitmap of parity 1
constexpr uint32_t k_render_flags = 0x100328;      // u32: its high byte holds the dirty bits
constexpr uint32_t k_vp_priority = 0x10032C;       // u32: viewport priority, 2 bits
constexpr uint32_t k_vp_flag_bit5 = 0x100330;      // u32: viewport flag value of bit 5
constexpr uint32_t k_vp_flag_bits8_9 = 0x100334;   // u32: the 2-bit value of bits 8-9
constexpr uint32_t k_vp_flag_bit2 = 0x100338;      // u32: viewport flag value of bit 2
constexpr uint32_t k_vp_flag_bit7 = 0x10033C;      // u32: viewport flag value of bit 7
constexpr uint32_t k_field_of_view = 0x100340;     // u32: an angle, 0x10000 a turn
constexpr uint32_t k_frustum_angles = 0x100344;    // 4 x u32: explicit edge angles A0-A3
constexpr uint32_t k_vp_rect = 0x100354;           // 4 x f32: x0, y0, x1, y1
constexpr uint32_t k_sun_level = 0x100364;         // f32
constexpr uint32_t k_sun_dir = 0x100368;           // 3 x f32: the sun's direction in the world

// The fog and spot parameters, in the order of the viewport's fog and spot
// record they become.
constexpr uint32_t k_los_pixel_y = 0x100374;         // f32: the line-of-sight test pixel
constexpr uint32_t k_los_pixel_x = 0x100378;         // f32
constexpr uint32_t k_spot_y = 0x10037C;              // f32
constexpr uint32_t k_spot_x = 0x100380;              // f32
constexpr uint32_t k_spot_extent_y = 0x100384;       // u32
constexpr uint32_t k_spot_extent_x = 0x100388;       // u32
constexpr uint32_t k_spot_attenuation = 0x10038C;    // u32: a float's bits
constexpr uint32_t k_spot_colour = 0x100390;         // u32
constexpr uint32_t k_spot_fog_colour = 0x100394;     // u32
constexpr uint32_t k_spot_depth = 0x100398;          // f32
constexpr uint32_t k_ambient_level = 0x10039C;       // f32
constexpr uint32_t k_word36_low_level = 0x1003A0;    // f32
constexpr uint32_t k_word32_low_level = 0x1003A4;    // f32
constexpr uint32_t k_fog_red = 0x1003A8;             // u32
constexpr uint32_t k_fog_green = 0x1003AC;           // u32
constexpr uint32_t k_fog_blue = 0x1003B0;            // u32
constexpr uint32_t k_fog_density = 0x1003B4;         // u32: a float's bits
constexpr uint32_t k_spot_fog_level = 0x1003B8;      // f32
constexpr uint32_t k_fog_offset = 0x1003BC;          // f32
constexpr uint32_t k_fog_colour_level = 0x1003C0;    // f32
constexpr uint32_t k_vp_lod_slot = 0x1003C4;         // u32: the viewport's LOD slot

constexpr uint32_t k_view_matrix = 0x1003C8;   // 12 x f32, in the current matrix's layout
constexpr uint32_t k_view_inverse = 0x1003F8;  // 12 x f32
constexpr uint32_t k_view_slot = 0x100428;     // u32: view matrix slot of the viewport
constexpr uint32_t k_vp_image = 0x10042C;      // 48 board words: the viewport node being built
constexpr uint32_t k_node_word2 = 0x1004F0;    // u32: word 2 of the next node
constexpr uint32_t k_group_top = 0x1004F4;     // u32: guest address of the value stack's top
constexpr uint32_t k_node_word1 = 0x1004F8;    // u32: word 1 of the next node, used once
constexpr uint32_t k_group_value = 0x100500;   // u32: value override and last popped value
// The group value stack, up to 0x100543, directly below the screen-space
// terms: a frame's stack starts at its first word, a viewport's at its
// second.
constexpr uint32_t k_group_stack = 0x100504;
constexpr uint32_t k_group_stack_viewport = 0x100508;
constexpr uint32_t k_screen_terms = 0x100544;  // 4 x f32: u0-u3
constexpr uint32_t k_screen_term_1 = 0x100548;
constexpr uint32_t k_screen_term_2 = 0x10054C;
constexpr uint32_t k_screen_term_3 = 0x100550;
// The inverse view's Y axis z, whose product with the third screen-space
// term is the screen node's last scaling product: its class is what a
// viewport close leaves in FPSCR.
constexpr uint32_t k_view_inverse_y_z = k_view_inverse + 20;

// The dirty bits of the render flags, as bits of the big-endian word.
constexpr uint32_t k_dirty_viewport_open = 0x80000000;  // uploaded, to be closed before the next
constexpr uint32_t k_dirty_explicit_frustum = 0x40000000;
constexpr uint32_t k_dirty_vp_flags = 0x20000000;
constexpr uint32_t k_dirty_rect = 0x10000000;  // rectangle and projection
constexpr uint32_t k_dirty_view_matrix = 0x08000000;
constexpr uint32_t k_dirty_sun_level = 0x04000000;
constexpr uint32_t k_dirty_sun_dir = 0x02000000;
constexpr uint32_t k_dirty_fog_spot = 0x01000000;

// The SCSI DMA engine's state, at the state block's end.
// u8: 0xFF from a program's start until the step service reaches its end.
constexpr uint32_t k_scsi_running = 0x1005B0;
// u8: steps at which the controller's pointer differed from the shadow
// pointer (wraps at 256).
constexpr uint32_t k_scsi_mismatches = 0x1005B2;
// u32: guest address of the instruction being executed, as the engine
// follows it (12 bytes on a step).
constexpr uint32_t k_scsi_shadow_pc = 0x1005B4;
// 5 little-endian words: the one-move program of the copies.
constexpr uint32_t k_scsi_copy_script = 0x100580;
// u32, in the system block: time spent waiting for programs, in time-base
// ticks, modulo 2^32.
constexpr uint32_t k_scsi_wait_total = 0x100038;

// ---- the level-of-detail table -------------------------------------------------------------

constexpr uint32_t k_lod_table_count = 0x1EA0CC;  // u32 big-endian: table words loaded
constexpr uint32_t k_lod_table = 0x1EA0D0;        // 128 slots of 8 board words

// ---- the board transfers ---------------------------------------------------------------------

// Where the bring-up and the scene sending stage the small blocks they
// send through the charged calls.
constexpr uint32_t k_r3d_staging = 0xA0000;

// ---- the object table ------------------------------------------------------------------------

// One model pointer a course object id (a polygon-memory word address, top
// byte zero), behind the object count. Ids 0xE000-0xE008 are the imported
// car's parts, whose models the scene model gives.
constexpr uint32_t k_object_models = 0x1E0488;

// ---- the program image ---------------------------------------------------------------------

// The render-state defaults. The rectangle's far corner is x1, y1 in the
// tile generator's wide display mode, else the pair 8 bytes on (0x5EF28,
// 0x5EF2C).
constexpr uint32_t k_default_rect_x1 = 0x5EF20;
constexpr uint32_t k_default_rect_y1 = 0x5EF24;
constexpr uint32_t k_default_rect_other = 8;
constexpr uint32_t k_default_sun_y = 0x5EF30;
constexpr uint32_t k_default_spot_x = 0x5EF34;
constexpr uint32_t k_default_spot_y = 0x5EF38;
constexpr uint32_t k_default_spot_depth = 0x5EF3C;
constexpr uint32_t k_default_spot_attenuation = 0x5EF40;
// The viewport upload's scales: the rectangle's k1 and k2, the
// line-of-sight pixel's and the spot position's, the level scale of viewport
// word 32's low byte, the floor of the spot depth, the level bytes' scale
// and the fog offset's.
constexpr uint32_t k_vp_rect_k1 = 0x5EF48;
constexpr uint32_t k_vp_rect_k2 = 0x5EF4C;
constexpr uint32_t k_los_pixel_scale = 0x5EF50;
constexpr uint32_t k_spot_scale = 0x5EF54;
constexpr uint32_t k_word32_level_scale = 0x5EF58;
constexpr uint32_t k_spot_depth_floor = 0x5EF5C;
constexpr uint32_t k_level_scale = 0x5EF60;
constexpr uint32_t k_fog_offset_scale = 0x5EF64;
// The scale of the second screen-space term.
constexpr uint32_t k_screen_u1_scale = 0x5EF68;
// The level-of-detail table's shortest fade span m (f32); its K is
// k_image_one. The run of distances (f32) that the power-on slots take in
// row order, its first and last word; and each course's 8 far distances,
// by the course number k_course.
constexpr uint32_t k_lod_min_span = 0x5EF44;
constexpr uint32_t k_lod_distance_run = 0x896D4;
constexpr uint32_t k_lod_distance_run_last = 0x89B08;
constexpr uint32_t k_lod_course_far = 0x89B0C;
// The templates, big-endian in the image and byte-reversed on their way
// into board words.
constexpr uint32_t k_viewport_template = 0x5EF6C;  // 48 words
constexpr uint32_t k_root_template = 0x5F02C;      // 10 words
constexpr uint32_t k_node_template = 0x5F054;      // 10 words
constexpr uint32_t k_slot0_matrix = 0x6310;        // 12 f32: matrix slot 0's fixed matrix

// ---- models in polygon RAM -----------------------------------------------------------------

// The model directory in the program image: two words a model (length in
// words, word offset); the model's words lie in the model ROM at 4 x the
// offset, as they do in polygon RAM. The word at k_model_image_last names
// the model that ends the power-on image.
constexpr uint32_t k_model_image_last = 0xFF83A000;
constexpr uint32_t k_model_directory = 0xFF83C000;
constexpr uint32_t k_model_rom = 0xFF840000;
// 512 bytes: a polygon record's vertex data length by its header bits.
constexpr uint32_t k_vertex_length_table = 0x8773C;
// u32: the guest address of the model_work record.
constexpr uint32_t k_model_work = 0x10461C;
// The model DMA list: the write offset (u32 big-endian), then the moves.
constexpr uint32_t k_model_dma_list = 0x140000;
constexpr uint32_t k_model_dma_entries = 0x140004;
// The flagged-polygon table: u16 count, entry k (16 bytes) at +16k.
constexpr uint32_t k_model_flagged = 0x14F800;

// ---- scene sending ---------------------------------------------------------------------------

// The words noted from the scene's viewport block: the byte offsets in
// culling RAM hi of the scene's root list and of its LOD table, as the
// blocks' board words give them.
constexpr uint32_t k_scene_root_word = 0x1E0484;
constexpr uint32_t k_scene_lod_word = 0x1EA0C8;
// The object table has room for ids 0 .. k_object_ids - 1, up to the noted
// LOD word.
constexpr uint32_t k_object_ids = 10000;
static_assert(k_object_models + 4 * k_object_ids == k_scene_lod_word);
// A scene block's board word: culling RAM hi for the low pass up to the
// last, culling RAM lo for the high pass from the first; the words
// between belong to neither.
constexpr uint32_t k_scene_low_last = 0x5FFFF;
constexpr uint32_t k_scene_high_first = 0xC0000;

// ---- the JTAG chain (jtag.cpp) ----
// The chain description block (big-endian words): the instruction after a
// TAP reset (bits 64-95, 0-31, 32-63, its length and offset), the chain's
// instruction-register length, the bypass bits other chips add to a data
// scan, the configuration byte, the read mask (zeros), the write-all mask
// (ones) and zero data, 81 words each, and the boundary scan's error
// count, error list address and check number.
constexpr uint32_t k_jtag_reset_hi = 0x1E0008;
constexpr uint32_t k_jtag_ir_total = 0x1E0014;
constexpr uint32_t k_jtag_bypass_bits = 0x1E0030;
constexpr uint32_t k_jtag_config = 0x1E005C;
constexpr uint32_t k_jtag_read_mask = 0x1E0060;
constexpr uint32_t k_jtag_error_count = 0x1E01BC;
constexpr uint32_t k_jtag_error_list = 0x1E01C0;
constexpr uint32_t k_jtag_reset_lo = 0x1E01CC;
constexpr uint32_t k_jtag_reset_length = 0x1E01D0;
constexpr uint32_t k_jtag_reset_mid = 0x1E01D4;
constexpr uint32_t k_jtag_reset_offset = 0x1E01D8;
constexpr uint32_t k_jtag_check_number = 0x1E01DC;
constexpr uint32_t k_jtag_write_mask = 0x1E01E0;
constexpr uint32_t k_jtag_zero_data = 0x1E0324;
// The chip records {data-path position, instruction offset} inside the
// block: the ten head chips a-j and the seven tail chips k-q, each in chain
// order from TDO.
constexpr uint32_t k_jtag_chip_a = 0x1E0000;
constexpr uint32_t k_jtag_chip_b = 0x1E0470;
constexpr uint32_t k_jtag_chip_c = 0x1E0034;
constexpr uint32_t k_jtag_chip_d = 0x1E000C;
constexpr uint32_t k_jtag_chip_e = 0x1E01A4;
constexpr uint32_t k_jtag_chip_f = 0x1E0468;
constexpr uint32_t k_jtag_chip_g = 0x1E0044;
constexpr uint32_t k_jtag_chip_h = 0x1E003C;
constexpr uint32_t k_jtag_chip_i = 0x1E0478;
constexpr uint32_t k_jtag_chip_j = 0x1E004C;
constexpr uint32_t k_jtag_chip_k = 0x1E0028;
constexpr uint32_t k_jtag_chip_l = 0x1E01AC;
constexpr uint32_t k_jtag_chip_m = 0x1E0054;
constexpr uint32_t k_jtag_chip_n = 0x1E01C4;
constexpr uint32_t k_jtag_chip_o = 0x1E0018;
constexpr uint32_t k_jtag_chip_p = 0x1E0020;
constexpr uint32_t k_jtag_chip_q = 0x1E01B4;
// The instruction the chain holds: lo, offset, length, hi, mid, state.
constexpr uint32_t k_jtag_loaded = 0x1EE0D0;
// The word a mode-word write-verify leaves in its argument slot.
constexpr uint32_t k_jtag_verify_note = 0x0005A5B4;
// The boundary-scan test's program-image patterns: the in data (196 bytes
// a check), the care mask, the expected data, the last check's in data.
constexpr uint32_t k_bscan_in = 0x5A688;
constexpr uint32_t k_bscan_care = 0x5A5C4;
constexpr uint32_t k_bscan_expected = 0x5BA70;
constexpr uint32_t k_bscan_last_in = 0x5BA6C;

// ---- the board's bring-up (bringup.cpp) ----
// The program image's grey ramp: 256 bytes, one a colour-ramp entry.
constexpr uint32_t k_grey_ramp = 0x5A4B4;

// ---- polygon-animation streaming (polyanim.cpp) ----
// The model routine table: 64 entries {routine address, set-up value}.
constexpr uint32_t k_polyanim_table = 0x106E60;
// u32: the last streaming field's time, in units of 16 time-base ticks.
constexpr uint32_t k_polyanim_time = 0x106A1C;
// u32: the guest address of the word whose bit 0x00000001 asks the load
// for the course's models as well as the car's.
constexpr uint32_t k_course_objects_word = 0x1045E4;
// The areas model_work hands out after reset: model copies from
// k_model_copy_area up to k_model_small_area, small work blocks from there
// up to the chain description block.
constexpr uint32_t k_model_copy_area = 0x1A0000;
constexpr uint32_t k_model_small_area = 0x1DF000;
constexpr uint32_t k_model_small_end = k_jtag_chip_a;

// ---- the sun and its lens flare (sun.cpp) ----
// u32: the guest address of the sun task's record.
constexpr uint32_t k_sun_task_slot = 0x104628;
// The matrix camera-facing models start from (48 bytes, beside the
// camera's own at k_camera_matrix).
constexpr uint32_t k_camera_facing_matrix = 0x104930;
// The byte of the status copy whose bit 0x01 is the board's line-of-sight
// answer for the pixel of an earlier upload: the last byte of the copy of
// the status register at board 0x84000014.
constexpr uint32_t k_los_answer = 0x100617;
constexpr uint8_t k_los_answer_bit = 0x01;
// The program image: each course's sun direction (3 x f32, 12 bytes a
// course), the sun's distance for the visibility test, the depth scale k1,
// the flare pieces' distance, the flare divisor k2, the glare's time and
// angle divisors and its floor level, and the flare table.
constexpr uint32_t k_sun_directions = 0x89C2C;
constexpr uint32_t k_sun_look_distance = 0x89BAC;
constexpr uint32_t k_sun_depth_scale = 0x89BB0;
constexpr uint32_t k_flare_distance = 0x89BB4;
constexpr uint32_t k_flare_divisor = 0x89BB8;
constexpr uint32_t k_glare_time_divisor = 0x89BBC;
constexpr uint32_t k_glare_angle_divisor = 0x89BC0;
constexpr uint32_t k_glare_floor = 0x89BC4;
constexpr uint32_t k_flare_table = 0x89BC8;

// ---- scene lighting, fog and sun parameters (scene_params.cpp) ----
// u32: the guest address of the camera director record, whose s16 at
// k_director_heading is the camera's heading.
constexpr uint32_t k_camera_director_word = 0x10460C;
constexpr uint32_t k_director_heading = 84;
// The program image: the glare gain, the lower and upper limit of the fog
// cut's change per field, the sky-fog gain (f32 each); each course's
// ambient term (f32) and the address of its fog-zone list (u32, all ones
// for none), 4 bytes a course by k_course.
constexpr uint32_t k_glare_gain = 0x648B4;
constexpr uint32_t k_fog_cut_step_min = 0x648B8;
constexpr uint32_t k_fog_cut_step_max = 0x648BC;
constexpr uint32_t k_sky_fog_gain = 0x648C0;
constexpr uint32_t k_course_ambient = 0x6A9EC;
constexpr uint32_t k_course_fog_zones = 0x6AA00;
// The banked CROM window the noise words are read from (16 bits each, at
// even offsets below k_noise_window_bytes).
constexpr uint32_t k_noise_window = 0xFF480000;
constexpr uint32_t k_noise_window_bytes = 0x20000;

// ---- scene keys (scene_keys.cpp) ----
// The course key tables in backup RAM, by half-offset address (the backup
// journal's form: k_half_offset_base + backup offset / 2): table a (kinds a
// and b) and table b (the keyed kind).
constexpr uint32_t k_half_offset_base = 0x70000000;
constexpr uint32_t k_key_table_a = 0x70004000;
constexpr uint32_t k_key_table_b = 0x70008000;
// The program image's default tables, laid out as the backup ones.
constexpr uint32_t k_key_defaults_a = 0x64B44;
constexpr uint32_t k_key_defaults_b = 0x6716C;
// The key buffers in guest RAM (128 records each, back to back) and the key
// editor's packing area after them, which the LZSS window shares.
constexpr uint32_t k_key_buffer_a = 0x11C000;
constexpr uint32_t k_key_buffer_b = 0x11E000;
constexpr uint32_t k_key_pack_area = k_lzss_window;
// The key editor's switches: bit 0x01 of the first byte while it is on;
// the second byte its mode (3: table a, 4: table b).
constexpr uint32_t k_keyedit_switches = 0x106A27;
constexpr uint32_t k_keyedit_mode = 0x106A28;
// The program image's spot and state scripts of kind a.
constexpr uint32_t k_spot_script = 0x6A594;
constexpr uint32_t k_state_script = 0x6A8AC;

// ---- scene slots (scene_slots.cpp) ----
// The program image's parameter blocks that the kinds' inits copy (a
// lighting block's words at +16..+63, a viewport block's at +16..+47, a
// state block's at +16..+48), by the kinds that use them.
constexpr uint32_t k_lighting_fixed_5 = 0x648C4;
constexpr uint32_t k_lighting_fixed_1 = 0x64A04;
constexpr uint32_t k_lighting_flat = 0x64A44;
constexpr uint32_t k_lighting_fixed_2 = 0x64A84;
constexpr uint32_t k_lighting_fixed_4 = 0x64AC4;
constexpr uint32_t k_lighting_fixed_6 = 0x64B04;
constexpr uint32_t k_viewport_main = 0x69ED4;  // kinds b and keyed, fixed 5
constexpr uint32_t k_viewport_fixed_6 = 0x69F14;
constexpr uint32_t k_viewport_fixed_1 = 0x69F54;
constexpr uint32_t k_viewport_fixed_2 = 0x69F94;
constexpr uint32_t k_viewport_fixed_3 = 0x69FD4;
constexpr uint32_t k_viewport_fixed_4a = 0x6A014;
constexpr uint32_t k_viewport_fixed_4b = 0x6A054;
constexpr uint32_t k_viewport_fixed_4c = 0x6A094;
constexpr uint32_t k_state_main = 0x6A714;  // kind b, fixed 5 and 6
constexpr uint32_t k_state_keyed = 0x6A758;
constexpr uint32_t k_state_fixed_1 = 0x6A79C;
constexpr uint32_t k_state_fixed_2 = 0x6A824;
constexpr uint32_t k_state_fixed_4 = 0x6A868;
// The view scripts: kind b's first and second animations, and kind a's.
constexpr uint32_t k_view_script_anim_1 = 0x6A0D4;
constexpr uint32_t k_view_script_anim_2 = 0x6A1D4;
constexpr uint32_t k_view_script_a = 0x6A2D4;

// ---- the attract car display (demo_car.cpp) ----
// The program image's tables by car number c: the body's model number and
// its patch stream's number (u16, u16 at +4c); the reflection tables' index
// (u8 at +c); the run lists of the four patchable corners (4 x u32 at +16c).
constexpr uint32_t k_demo_car_models = 0x87778;
constexpr uint32_t k_demo_car_reflect_index = 0x877B8;
constexpr uint32_t k_demo_car_run_lists = 0x877C0;
// The piece tables: rows (s16 offset from the table, s16 count) by car and
// by course, the offset leading to 12-byte entries {set-up routine, V, W}.
constexpr uint32_t k_demo_car_pieces = 0x87668;
constexpr uint32_t k_demo_course_pieces = 0x87688;
// Four u32 stream words a crashed-corner patch reads from: none (0), the
// car's patch stream, the model's own words, a fourth left as memory holds
// it. Each points one word below its first word.
constexpr uint32_t k_patch_streams = 0x17FFF0;
// The patch data in the model ROM and the second directory (8 bytes an
// entry, word 1 the stream's word offset from the patch data).
constexpr uint32_t k_patch_data = 0xFF4C0000;
constexpr uint32_t k_patch_directory = 0xFF839000;
// The model ROM's directories of the reflection tables: u32 by index k,
// the address one word below each table.
constexpr uint32_t k_reflect_code_directory = 0xFF600000;
constexpr uint32_t k_reflect_normal_directory = 0xFF60001C;
// The attract car's reflection tables in guest RAM: an s32 code per
// vertex, and a 28-byte normal record per computed vertex.
constexpr uint32_t k_reflect_codes = 0x160000;
constexpr uint32_t k_reflect_normals = 0x164000;
// The lamp's colour word (bytes c, c, c, 0), sent to one polygon-RAM word.
constexpr uint32_t k_demo_lamp_colour = 0x10402C;
// The second words of the slot records the car and prop set-ups (and the
// lamp's) write: guest code outside the registered routines.
constexpr uint32_t k_demo_slot_word = 0x44AC0;
constexpr uint32_t k_demo_lamp_slot_word = 0x44850;

// ---- environment-mapped models and reflecting props (envmap.cpp) ----
// Bytes: a polygon record's vertex count by header word 0's bits 0-3 and
// 16 x bit 6.
constexpr uint32_t k_vertex_count_table = 0x87798;
// f32 constants of the program image: the sphere map's least view-space
// normal z and its greatest normal-eye dot product, the Newton step's
// three-halves term, the prop map's size e, its divisor for a normal z of
// exactly 0.0, and its two scales.
constexpr uint32_t k_envmap_min_z = 0x8775C;
constexpr uint32_t k_envmap_dot_limit = 0x87760;
constexpr uint32_t k_envmap_newton_k3 = 0x87764;
constexpr uint32_t k_props_map_size = 0x87768;
constexpr uint32_t k_props_zero_divisor = 0x8776C;
constexpr uint32_t k_props_scale_1 = 0x87770;
constexpr uint32_t k_props_scale_2 = 0x87774;
// The reflecting props' rows, 16 bytes a course.
constexpr uint32_t k_props_rows = 0x71FF4;
// The rows' indirect words hold image addresses raised by this bias.
constexpr uint32_t k_props_row_bias = 0xB60000;
// The props' normal data, copied at set-up: a u32 offset by prop number,
// then per polygon a normal and its vertices' positions (f32 x3 each).
constexpr uint32_t k_props_normals = 0x116000;

// ---- race camera views and director (camera_views.cpp) ----
// The sixteen driver views (36 bytes each) and the program image's
// defaults, laid out the same.
constexpr uint32_t k_cam_views = 0x104080;
constexpr uint32_t k_cam_view_defaults = 0x64630;
// The views in backup RAM by half-offset address (backup offset 0x2000,
// two backup words a value).
constexpr uint32_t k_cam_views_backup = k_half_offset_base + 0x1000;
// s8: the lamp number of the current view; u8: the VIEW-4 latch of view 13;
// u8: the view being left (or the settled one).
constexpr uint32_t k_view_lamp_number = 0x1042C3;
constexpr uint32_t k_view4_latch = 0x1042CA;
constexpr uint32_t k_view_previous = 0x1042DE;
// The inverse of the shot's frame matrix, and the blended frame of a view
// transition (also the scripts' position frame): 48 bytes each.
constexpr uint32_t k_shot_frame_inverse = 0x104B40;
constexpr uint32_t k_view_blend_frame = 0x104B10;
// s8: the screen-shift steps of the side-by-side set-up, and the program
// image's two f32 whose sum is one step.
constexpr uint32_t k_view_shift_steps = 0x10550C;
constexpr uint32_t k_view_shift_a = 0x64628;
constexpr uint32_t k_view_shift_b = 0x6462C;

// ---- camera scripts (camera_scripts.cpp) ----
// The frames of a script step (48-byte matrices): the position frame (world
// to frame), its inverse (frame to world; the director's eye frame while a
// script runs: k_view_blend_frame above) and the look-target frame.
constexpr uint32_t k_cs_position_frame = 0x104B70;
constexpr uint32_t k_cs_position_inverse = k_view_blend_frame;
constexpr uint32_t k_cs_look_frame = 0x104BA0;
// (The scripts' screen slot reads the link byte and the unit's number,
// k_link_setting and k_car_number of runtime/devices/guest_map.h.)
// The program image: the half turn in angle units, the two terms of the
// slot shift's width (f32 each; the second a table by the cabinet byte
// k_setting_drive_index).
constexpr uint32_t k_cs_half_turn = 0x64620;
constexpr uint32_t k_cs_slot_width_a = 0x64624;
constexpr uint32_t k_cs_slot_width_b = 0x648A0;
// The scripts: the attract demo's 8-byte rows by course (first word) and
// its script without the rolling start; the course introductions by course
// for side-by-side and single screens; the link shots for side-by-side and
// single screens; the goal's two words by course; the link winner's and
// the pit's by car number; the link loser's and the pit-in script.
constexpr uint32_t k_cs_demo_rows = 0x62DCC;
constexpr uint32_t k_cs_demo_plain = 0x81EC8;
constexpr uint32_t k_cs_course_wide = 0x7D55C;
constexpr uint32_t k_cs_course_single = 0x7D570;
constexpr uint32_t k_cs_link_wide = 0x81A3C;
constexpr uint32_t k_cs_link_single = 0x81BAC;
constexpr uint32_t k_cs_goal_rows = 0x82CD4;
constexpr uint32_t k_cs_link_winner = 0x82714;
constexpr uint32_t k_cs_link_loser = 0x82480;
constexpr uint32_t k_cs_pit_in = 0x86328;
constexpr uint32_t k_cs_pit = 0x8645C;

// ---- the camera's register leftovers (camera.cpp) ----
// The return addresses inside the guest's waypoint routine that its look
// angles leave in r7: after angles that turn a car frame, and after the
// others.
constexpr uint32_t k_shot_return_turned = 0x2B874;
constexpr uint32_t k_shot_return_plain = 0x2B88C;
