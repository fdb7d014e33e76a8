// The front end's pages and values: the constant tables, the page stack,
// reading, stepping, showing and writing the values, the rows' actions and
// the online name entry. The values are read afresh from where they live
// whenever the menu opens; a value that cannot be read there is shown dimmed
// and cannot be changed.
#include "menus/ui_pages.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/ui_input.h"
#include "menus/ui_env.h"
#include "menus/ui_front.h"
#include "menus/ui_setup.h"

// ---- the pages -----------------------------------------------------------------------

namespace {

// Each row is a label, a kind, a number and a help line. The kind decides what the number means: a
// page id, an action, a value's index in k_values_table, or a slot of the pad or key mapping.
// Value numbers are written out here, so a value inserted in the middle of the table would shift
// every row after it.
#define ROWS(name) constexpr ui_row name[]

ROWS(k_main_rows) = {
    {"SINGLE PLAYER", k_row_page, k_pg_single, "RACE AGAINST THE CLOCK AND THE FIELD"},
    {"MULTIPLAYER", k_row_page, k_pg_multi, "RACE ONLINE OR OVER THE LAN"},
    {"OPTIONS", k_row_page, k_pg_options, "VIDEO, CONTROLS AND SOUND"},
    {"RECORDS", k_row_page, k_pg_records, "THE ONLINE BEST TIMES"},
    {"EXIT", k_row_action, k_act_exit, "QUIT TO THE DESKTOP"},
};
// These four values are of the at-start kind: changing them here alters only g_fe.val, and START
// commits them together in single_start.
ROWS(k_single_rows) = {
    {"GAME MODE", k_row_value, 0, "NORMAL / GRAND PRIX / ENDURANCE"},
    {"DIFFICULTY", k_row_value, 1, "EASY / NORMAL / HARD / HARDEST"},
    {"LANGUAGE", k_row_value, 2, "JAPAN / USA (ZENTRA, MPH) / EXPORT"},
    {"PAINT SETS", k_row_value, 34, "THE CARS' LIVERIES: THE CABINET NUMBER 1 TO 8"},
    {"START", k_row_action, k_act_single_start, "TO THE COURSE SELECT"},
};
ROWS(k_options_rows) = {
    {"VIDEO SETTINGS", k_row_page, k_pg_video, "DISPLAY AND RENDER RESOLUTION"},
    {"CONTROLS", k_row_page, k_pg_controls, "PAD, WHEEL AND KEYBOARD SETUP"},
    {"SOUND SETTINGS", k_row_page, k_pg_sound, "VOLUMES AND SOUNDTRACK"},
    {"ONLINE SETTINGS", k_row_page, k_pg_online, "YOUR ONLINE NAME"},
};
ROWS(k_video_rows) = {
    {"DISPLAY", k_row_value, 3, "WINDOW OR FULL SCREEN"},
    {"SCREEN", k_row_value, 4, "ASPECT RATIO: WIDER SHOWS MORE"},
    {"RESOLUTION", k_row_value, 5, "3D LINES: NATIVE = THE WINDOW, ARCADE = THE BOARD'S 384, 8K = SUPERSAMPLED"},
    {"SHADER", k_row_value, 6, "SHARP PIXELS OR SMOOTH (BILINEAR)"},
    {"2D FILTER", k_row_value, 7, "HUD AND 2D: MMPX EDGES, JINC2 SCALING"},
    {"3D FILTER", k_row_value, 8, "3D UPSCALE TO THE WINDOW: JINC2"},
    {"TEXTURES", k_row_value, 9, "3D TEXTURES REDRAWN BY MMPX AT 2X"},
    {"CRT FILTER", k_row_value, 10, "SCANLINES, PHOSPHOR MASK AND GLOW"},
    {"CURVATURE", k_row_value, 11, "CRT SCREEN CURVE AND VIGNETTE"},
    {"BRIGHTNESS", k_row_value, 12, "PICTURE GAIN: 1.00 IS AS THE GAME"},
    {"FRAME RATE", k_row_value, 32, "UNLOCKED: SMOOTH MOTION AT THE DISPLAY RATE"},
    {"VSYNC", k_row_value, 33, "OFF: NEVER WAIT FOR THE DISPLAY (MAY TEAR)"},
};
ROWS(k_controls_rows) = {
    {"CONTROLLER SETUP", k_row_page, k_pg_pad, "STICK, TRIGGERS AND RUMBLE"},
    {"WHEEL SETUP", k_row_page, k_pg_wheel, "INPUT DEVICE AND FORCE FEEDBACK"},
    {"KEYBOARD SETUP", k_row_page, k_pg_keyboard, "STEERING SPEED AND KEY MAPPING"},
};
ROWS(k_pad_rows) = {
    {"STICK DEADZONE", k_row_value, 13, "IGNORE SMALL STICK MOVEMENTS"},
    {"STICK LINEARITY", k_row_value, 14, "STEERING CURVE: 100 IS CUBIC"},
    {"TRIGGER DEADZONE", k_row_value, 15, "IGNORE LIGHT TRIGGER PRESSURE"},
    {"TRIGGER LINEARITY", k_row_value, 16, "PEDAL CURVE: 100 IS CUBIC"},
    {"STEER RATE", k_row_value, 17, "HOW FAST THE STICK STEERS (THE KEYS: KEYBOARD SETUP)"},
    {"RUMBLE", k_row_value, 18, "FROM OFF: TAKES EFFECT NEXT LAUNCH"},
    {"GEAR MODE", k_row_value, 42, "SHIFT UP / DOWN, OR THE GEAR BUTTONS (MANUAL ONLY)"},
    {"SHIFT", k_row_value, 43, "HOLD: IN GEAR WHILE HELD. PRESS: STAYS IN GEAR"},
    {"BUTTON MAPPING", k_row_page, k_pg_padmap, "CHOOSE WHICH PAD BUTTON DOES WHAT"},
};
// Eleven rows on a page with live readings, the longest such list: row_geometry gives it the
// tightest entry of its pitch table, 40.
ROWS(k_wheel_rows) = {
    {"INPUT DEVICE", k_row_value, 20,
     "AUTO: THE WHEEL WHEN ONE IS FOUND. SET YOUR WHEEL TO 270 DEGREES IN ITS OWN SOFTWARE (G HUB, FANATEC, PIT "
     "HOUSE) FOR THE CABINET FEEL"},
    {"FFB MODE", k_row_value, 21, "MODERN: THE NEW FORCE MODEL. LEGACY: THE ARCADE DRIVE BOARD"},
    {"FFB STRENGTH", k_row_value, 22, "OVERALL FORCE: START LOW ON A DIRECT DRIVE BASE"},
    {"FFB KICKS", k_row_value, 23, "WALL AND CAR HITS, SCRAPES, SPINS"},
    {"FFB INVERT", k_row_value, 24, "ON IF THE WHEEL PULLS THE WRONG WAY"},
    {"FFB CENTRE", k_row_value, 25, "STEERING WEIGHT: THE CENTRING THAT FIRMS WITH SPEED AND IN CORNERS"},
    {"FFB VIBRATION", k_row_value, 26, "KERBS, ROUGH GROUND AND LANDINGS"},
    {"GEAR MODE", k_row_value, 40, "THE PADDLES, OR THE SHIFTER / GEAR BUTTONS (MANUAL)"},
    {"SHIFT", k_row_value, 41, "HOLD: IN GEAR WHILE HELD. PRESS: STAYS IN GEAR"},
    {"QUICK SETUP", k_row_action, k_act_quick_setup, "USE EACH CONTROL TO BIND IT"},
    {"RESET WHEEL CONTROLS", k_row_action, k_act_reset_dialog, "REMOVES EVERY BIND_ LINE: BACK TO THE BUILT-IN LAYOUT"},
};
ROWS(k_sound_rows) = {
    {"MUSIC", k_row_value, 27, "MUSIC AND CUSTOM SOUNDTRACK LEVEL"},
    {"SFX", k_row_value, 28, "ENGINES, CRASHES AND THE ANNOUNCER"},
    {"SOUNDTRACK", k_row_value, 29, "CUSTOM: MP3S FROM THE MUSIC FOLDER"},
    {"ATTRACT SOUND", k_row_value, 30, "SOUND DURING THE ATTRACT DEMO"},
    {"SPEAKERS", k_row_value, 35, "SURROUND: THE CABINET'S FRONT AND REAR SPEAKERS"},
};
ROWS(k_online_rows) = {
    {"NAME", k_row_name, 0, "A EDIT  UP DOWN LETTER  X DELETE"},
    {"CHECK FOR UPDATES", k_row_action, k_act_check_updates, "LOOK FOR A NEWER VERSION NOW"},
};
// ONLINE is an action and not a page row because it has to ask for a name first when none is
// stored.
ROWS(k_multi_rows) = {
    {"ONLINE", k_row_action, k_act_online, "RACE OVER THE INTERNET"},
    {"SYSTEM LINK", k_row_page, k_pg_lan, "RACE OVER THE LOCAL NETWORK"},
};
ROWS(k_online_mp_rows) = {
    {"QUICK JOIN", k_row_action, k_act_quick_join, "JOIN THE FULLEST OPEN SESSION"},
    {"BROWSE", k_row_action, k_act_browse, "THE SESSIONS ON THE SERVER"},
    {"HOST", k_row_action, k_act_host_page, "YOUR SESSION: MODE, DIFFICULTY, SIZE"},
};
ROWS(k_lan_rows) = {
    {"HOST", k_row_action, k_act_host_page, "YOUR SESSION ON THE LAN"},
    {"JOIN", k_row_action, k_act_browse, "THE SESSIONS ON THE LAN"},
};
// GAME MODE and DIFFICULTY are the same values as on the single player page, so a change made on
// either page shows on both. CONTACT, CATCH-UP and COMPUTER CARS share one stored byte, a bit
// each.
ROWS(k_host_rows) = {
    {"GAME MODE", k_row_value, 0, "THE HOST'S MODE RULES THE SESSION"},
    {"DIFFICULTY", k_row_value, 1, "THE HOST'S DIFFICULTY RULES IT TOO"},
    {"PLAYERS", k_row_value, 31, "THE SESSION'S SIZE: 2 TO 8"},
    {"CONTACT", k_row_value, 36, "OFF: THE PLAYERS' CARS PASS THROUGH EACH OTHER"},
    {"CATCH-UP", k_row_value, 37, "THE ARCADE'S SPEED HELP FOR THE PLAYERS BEHIND"},
    {"COMPUTER CARS", k_row_value, 38, "OFF: THE PLAYERS RACE ALONE"},
    {"START", k_row_action, k_act_host_start, "OPEN THE SESSION: TO THE LOBBY"},
};
ROWS(k_nosess_rows) = {
    {"BACK", k_row_action, k_act_back, "BACK TO THE ONLINE PAGE"},
    {"HOST", k_row_action, k_act_host_page, "HOST A SESSION FOR OTHERS TO JOIN"},
};
ROWS(k_mpmsg_rows) = {
    {"BACK", k_row_action, k_act_back, nullptr},
};
// CANCEL comes first because page_push selects row 0: a second press of A on opening the dialog
// leaves the controls alone.
ROWS(k_reset_rows) = {
    {"CANCEL", k_row_action, k_act_back, "KEEP THE WHEEL CONTROLS AS THEY ARE"},
    {"RESET", k_row_action, k_act_reset_binds, "REMOVES EVERY BIND_ LINE: BACK TO THE BUILT-IN LAYOUT"},
};
// The numbers here count pad functions, not values, so row_is_value answers 0 for these rows.
ROWS(k_padmap_rows) = {
    {"GAS", k_row_pad, 0, "A TRIGGER KEEPS ITS DEADZONE AND LINEARITY"},
    {"BRAKE", k_row_pad, 1, "A TRIGGER KEEPS ITS DEADZONE AND LINEARITY"},
    {"SHIFT UP", k_row_pad, 2, "SHIFTS UP A GEAR"},
    {"SHIFT DOWN", k_row_pad, 3, "SHIFTS DOWN A GEAR"},
    {"VIEW", k_row_pad, 4, "CYCLES THE FOUR VIEWS"},
    {"VIEW 1", k_row_pad, 5, "THE FIRST VIEW ON ITS OWN BUTTON"},
    {"VIEW 2", k_row_pad, 6, "THE SECOND VIEW ON ITS OWN BUTTON"},
    {"VIEW 3", k_row_pad, 7, "THE THIRD VIEW ON ITS OWN BUTTON"},
    {"VIEW 4", k_row_pad, 8, "THE FOURTH VIEW ON ITS OWN BUTTON"},
    {"NEUTRAL", k_row_pad, 9, "MANUAL: STRAIGHT TO NEUTRAL"},
    {"GEAR 1", k_row_pad, 10, "MANUAL: STRAIGHT TO FIRST GEAR"},
    {"GEAR 2", k_row_pad, 11, "MANUAL: STRAIGHT TO SECOND GEAR"},
    {"GEAR 3", k_row_pad, 12, "MANUAL: STRAIGHT TO THIRD GEAR"},
    {"GEAR 4", k_row_pad, 13, "MANUAL: STRAIGHT TO FOURTH GEAR"},
};
ROWS(k_keyboard_rows) = {
    {"STEERING SPEED", k_row_value, 39, "HOW FAST THE KEYS TURN THE WHEEL"},
    {"KEY MAPPING", k_row_page, k_pg_kbmap, "CHOOSE WHICH KEY DOES WHAT"},
};
ROWS(k_kbmap_rows) = {
    {"STEER LEFT", k_row_key, 0, "TURNS THE WHEEL LEFT"},
    {"STEER RIGHT", k_row_key, 1, "TURNS THE WHEEL RIGHT"},
    {"GAS", k_row_key, 2, "THE ACCELERATOR"},
    {"BRAKE", k_row_key, 3, "THE BRAKE"},
    {"SHIFT UP", k_row_key, 4, "SHIFTS UP A GEAR"},
    {"SHIFT DOWN", k_row_key, 5, "SHIFTS DOWN A GEAR"},
    {"VIEW", k_row_key, 6, "CYCLES THE FOUR VIEWS"},
    {"VIEW 1", k_row_key, 7, "THE FIRST VIEW ON ITS OWN KEY"},
    {"VIEW 2", k_row_key, 8, "THE SECOND VIEW ON ITS OWN KEY"},
    {"VIEW 3", k_row_key, 9, "THE THIRD VIEW ON ITS OWN KEY"},
    {"VIEW 4", k_row_key, 10, "THE FOURTH VIEW ON ITS OWN KEY"},
    {"NEUTRAL", k_row_key, 11, "MANUAL: STRAIGHT TO NEUTRAL"},
    {"GEAR 1", k_row_key, 12, "MANUAL: STRAIGHT TO FIRST GEAR"},
    {"GEAR 2", k_row_key, 13, "MANUAL: STRAIGHT TO SECOND GEAR"},
    {"GEAR 3", k_row_key, 14, "MANUAL: STRAIGHT TO THIRD GEAR"},
    {"GEAR 4", k_row_key, 15, "MANUAL: STRAIGHT TO FOURTH GEAR"},
    {"START", k_row_key, 16, "START, AND THE PAUSE MENU IN A RACE"},
};
// Kept out of k_pages_table: the quit dialog has no page id and so never sits on the page stack.
ROWS(k_quit_rows) = {
    {"RESUME", k_row_action, k_act_resume, "BACK TO WHERE YOU WERE"},
    {"QUIT", k_row_action, k_act_quit, "QUIT TO THE DESKTOP?"},
};

#undef ROWS

// Takes the array by reference, so the length comes from the type. A plain pointer would not
// compile, which is why pages without rows need EMPTY_PAGE.
template <size_t n>
constexpr int32_t count_of(const ui_row (&)[n]) {
  return int32_t(n);
}

constexpr const char* k_hint_select = "A SELECT   B BACK";
constexpr const char* k_hint_change = "LEFT RIGHT CHANGE  A SELECT  B BACK";
constexpr const char* k_hint_change_back = "LEFT RIGHT CHANGE   B BACK";

}  // namespace

#define PAGE(title, rows, centred, hint, live) {title, rows, count_of(rows), centred, hint, live}
#define EMPTY_PAGE(title, hint) {title, nullptr, 0, 0, hint, 0}

// Indexed by ui_page_id, so the order must follow the enum exactly. The empty pages have a null
// row pointer and a count of 0; check the count before touching rows.
const ui_page k_pages_table[k_pages] = {
    PAGE("MAIN MENU", k_main_rows, 1, k_hint_select, 0),
    PAGE("SINGLE PLAYER", k_single_rows, 0, k_hint_change, 0),
    PAGE("OPTIONS", k_options_rows, 0, k_hint_select, 0),
    PAGE("VIDEO SETTINGS", k_video_rows, 0, k_hint_change_back, 0),
    PAGE("CONTROLS", k_controls_rows, 0, k_hint_select, 0),
    PAGE("CONTROLLER SETUP", k_pad_rows, 0, k_hint_change, 1),
    PAGE("WHEEL SETUP", k_wheel_rows, 0, k_hint_change, 1),
    PAGE("SOUND SETTINGS", k_sound_rows, 0, k_hint_change_back, 0),
    PAGE("ONLINE SETTINGS", k_online_rows, 0, k_hint_select, 0),
    PAGE("MULTIPLAYER", k_multi_rows, 1, k_hint_select, 0),
    PAGE("ONLINE", k_online_mp_rows, 1, k_hint_select, 0),
    PAGE("SYSTEM LINK", k_lan_rows, 1, k_hint_select, 0),
    PAGE("HOST", k_host_rows, 0, k_hint_change, 0),
    EMPTY_PAGE("SESSIONS", "A: JOIN  X: REFRESH  B: BACK"),
    EMPTY_PAGE("LOBBY", "B: LEAVE"),
    PAGE("QUICK JOIN", k_nosess_rows, 1, k_hint_select, 0),
    PAGE("MULTIPLAYER", k_mpmsg_rows, 1, "B: BACK", 0),
    EMPTY_PAGE("QUICK SETUP", nullptr),
    PAGE("RESET WHEEL CONTROLS", k_reset_rows, 1, k_hint_select, 0),
    PAGE("BUTTON MAPPING", k_padmap_rows, 0, "A REBIND   Y CLEAR   X RESET ALL   B BACK", 0),
    PAGE("KEYBOARD SETUP", k_keyboard_rows, 0, "LEFT RIGHT CHANGE  ENTER SELECT", 0),
    PAGE("KEY MAPPING", k_kbmap_rows, 0, "ENTER REBIND  DEL CLEAR  R RESET ALL", 0),
    EMPTY_PAGE("RECORDS", "LEFT RIGHT COURSE  UP DOWN MODE  X BOARD  B BACK"),
};

const ui_page k_quit_page = PAGE("QUIT TO DESKTOP", k_quit_rows, 1, k_hint_select, 0);

#undef PAGE
#undef EMPTY_PAGE

// Page names for the trace, in the order of ui_page_id. Two titles occur twice or nearly so, hence
// ONLINE for the settings page and ONLINE_MP for the multiplayer one.
const char* const k_pgname[k_pages] = {
    "MAIN",   "SINGLE",  "OPTIONS", "VIDEO", "CONTROLS", "PAD",    "WHEEL",  "SOUND",
    "ONLINE", "MULTI",   "ONLINE_MP", "LAN", "HOST",     "BROWSER", "LOBBY", "NOSESS",
    "MPMSG",  "QS",      "RESET",   "PADMAP", "KEYBOARD", "KBMAP", "RECORDS",
};

const ui_row k_pause_rows[2] = {
    {"RESUME", k_row_action, k_act_resume, nullptr},
    {"QUIT TO MENU", k_row_action, k_act_quit_to_menu, nullptr},
};
// run_action has no case for these two actions and does nothing with them.
const ui_row k_update_prompt_rows[2] = {
    {"UPDATE", k_row_action, k_act_update, "DOWNLOAD IT NOW, THEN RESTART"},
    {"LATER", k_row_action, k_act_later, "NOT NOW: OFFLINE PLAY STILL WORKS"},
};
const ui_row k_update_result_rows[1] = {
    {"BACK", k_row_action, k_act_later, "BACK TO WHERE YOU WERE"},
};

// ---- the values ------------------------------------------------------------------------

int32_t n_ident(uint32_t i) { return int32_t(i); }
// The indices are not in order of size: 384, 480 and 4320 sit after 2160. value_step therefore
// goes by these numbers, so down from 720 (index 1) comes 480 (index 6), then 384 (index 5), then
// native, which counts as 0.
int32_t n_res(uint32_t i) {
  static constexpr int32_t k_lines[8] = {0, 720, 1080, 1440, 2160, 384, 480, 4320};
  return i < 8 ? k_lines[i] : 0;
}
// The offset makes a stored 0 mean 3000. Index 26 gives the top, 32 * 500 = 16000, index 27 gives
// 0, and index 32 gives 2500.
int32_t n_sdz(uint32_t i) { return int32_t((i + 6) % 33 * 500); }
// Stored 0 means 12. Index 13 gives the top, 64, and index 14 wraps to 0.
int32_t n_tdz(uint32_t i) { return int32_t((i + 3) % 17 * 4); }
int32_t n_lin(uint32_t i) { return int32_t(i * 10); }
// Stored 0 means 10, shown as MEDIUM; indices 1, 2 and 3 give 24, 0 and 5.
int32_t n_rate(uint32_t i) {
  static constexpr int32_t k_rates[4] = {0, 5, 10, 24};
  return k_rates[(i + 2) % 4];
}
// Stored 0 means 100. Indices 1 and 2 give 150 and 200, index 3 gives 0, and 4 to 6 give 25 to 75.
int32_t n_ffb(uint32_t i) {
  static constexpr int32_t k_kicks[7] = {0, 25, 50, 75, 100, 150, 200};
  return k_kicks[(i + 4) % 7];
}
// Stored 0 means 100, index 1 gives 150, index 2 gives 0, and 3 to 5 give 25 to 75.
int32_t n_ctr(uint32_t i) {
  static constexpr int32_t k_centre[6] = {0, 25, 50, 75, 100, 150};
  return k_centre[(i + 4) % 6];
}
// Stored 0 means 100, index 1 gives 0, and 2 to 4 give 25 to 75. Rumble uses this scale too.
int32_t n_vib(uint32_t i) {
  static constexpr int32_t k_vibration[5] = {0, 25, 50, 75, 100};
  return k_vibration[(i + 4) % 5];
}
// Runs from 10 to 100 and never reaches 0: index 0 gives 9 * 10 + 10 = 100, index 1 gives 10,
// index 9 gives 90.
int32_t n_ffbstr(uint32_t i) { return int32_t((i + 9) % 10 * 10 + 10); }
// Thousandths: index 0 is 500, index 10 is 1000 and index 30 is 2000, shown by value_text as 0.50,
// 1.00 and 2.00.
int32_t n_bright(uint32_t i) { return int32_t(i * 50 + 500); }
int32_t n_pct(uint32_t i) { return int32_t(i * 10); }

namespace {

// Nothing ties a list's length to the count in k_values_table: a list must hold at least as many
// labels as its value's count, or value_text reads past its end.
#define LABELS(name, ...) constexpr const char* name[] = {__VA_ARGS__}
LABELS(k_l_mode, "NORMAL", "GRAND PRIX", "ENDURANCE");
LABELS(k_l_difficulty, "EASY", "NORMAL", "HARD", "HARDEST");
LABELS(k_l_language, "JAPAN", "USA", "EXPORT");
LABELS(k_l_display, "WINDOW", "FULL SCREEN");
LABELS(k_l_screen, "4:3", "16:9", "16:10", "21:9", "32:9", "5:4");
// Same order as the numbers in n_res; change both together.
LABELS(k_l_resolution, "NATIVE", "720", "1080", "1440", "2160", "ARCADE", "480", "8K");
LABELS(k_l_shader, "SHARP", "SMOOTH");
LABELS(k_l_filter2d, "OFF", "MMPX", "JINC2", "MMPX+JINC2");
LABELS(k_l_filter3d, "STANDARD", "JINC2");
LABELS(k_l_textures, "ORIGINAL", "MMPX 2X");
LABELS(k_l_crt, "OFF", "TRINITRON", "ARCADE");
LABELS(k_l_off_on, "OFF", "ON");
LABELS(k_l_device, "AUTO", "PAD", "WHEEL");
LABELS(k_l_ffb_mode, "LEGACY", "MODERN");
LABELS(k_l_soundtrack, "ORIGINAL", "CUSTOM");
// Index 0 is two players, so the stored index is the number of players less two.
LABELS(k_l_players, "2", "3", "4", "5", "6", "7", "8");
LABELS(k_l_frame_rate, "UNLOCKED", "ORIGINAL");
// Reversed against k_l_off_on: here a stored 0 is ON. Values using the two lists cannot swap them
// without turning their meaning round.
LABELS(k_l_on_off, "ON", "OFF");
LABELS(k_l_paint, "1", "2", "3", "4", "5", "6", "7", "8");
LABELS(k_l_speakers, "STEREO", "SURROUND");
LABELS(k_l_contact, "ORIGINAL", "OFF");
LABELS(k_l_steering, "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "INSTANT");
LABELS(k_l_gear_mode, "SEQUENTIAL", "H-PATTERN");
LABELS(k_l_shift, "HOLD", "PRESS");
#undef LABELS

}  // namespace

// A value: kind, count, byte or key, wrap, labels, mapper.
#define BYTE(kind, count, byte, wrap, labels, mapper) {kind, count, byte, nullptr, wrap, labels, mapper}
// The byte is left 0 and unused: values of this sort are read and written by their key through the
// host's settings.
#define KEY(kind, count, key, wrap, labels, mapper) {kind, count, 0, key, wrap, labels, mapper}
// Keeps the numbering for a slot without a value. The count of 0 makes value_step return its input
// and value_text give an empty string.
#define NONE {0, 0, 0, nullptr, 0, nullptr, nullptr}

// Indexed by value number, as are k_value_label, k_declared, g_fe.val and g_fe.val_none, so they
// must all keep this order. A value with labels and n_ident steps in label order; any other steps
// by the number its mapper gives. The display entry is spelled out because it has neither a byte
// nor a key.
const ui_value k_values_table[k_values] = {
    /*  0 */ BYTE(k_val_at_start, 3, k_ee_game_mode, 1, k_l_mode, n_ident),
    /*  1 */ BYTE(k_val_at_start, 4, k_ee_difficulty, 1, k_l_difficulty, n_ident),
    /*  2 */ BYTE(k_val_at_start, 3, k_ee_language, 1, k_l_language, n_ident),
    /*  3 */ {k_val_fullscreen, 2, 0, nullptr, 1, k_l_display, n_ident},
    /*  4 */ BYTE(k_val_at_once, 6, 0x28, 1, k_l_screen, n_ident),
    /*  5 */ BYTE(k_val_at_once, 8, 0x29, 0, k_l_resolution, n_res),
    /*  6 */ KEY(k_val_choice, 2, "smooth", 1, k_l_shader, n_ident),
    /*  7 */ KEY(k_val_choice, 4, "filter2d", 1, k_l_filter2d, n_ident),
    /*  8 */ KEY(k_val_choice, 2, "filter3d", 1, k_l_filter3d, n_ident),
    /*  9 */ KEY(k_val_choice, 2, "textures", 1, k_l_textures, n_ident),
    /* 10 */ KEY(k_val_choice, 3, "crt", 1, k_l_crt, n_ident),
    /* 11 */ KEY(k_val_choice, 2, "curve", 1, k_l_off_on, n_ident),
    /* 12 */ KEY(k_val_choice, 31, "brightness", 0, nullptr, n_bright),
    /* 13 */ BYTE(k_val_at_once, 33, 0x2D, 0, nullptr, n_sdz),
    /* 14 */ BYTE(k_val_at_once, 11, 0x2E, 0, nullptr, n_lin),
    /* 15 */ BYTE(k_val_at_once, 17, 0x2F, 0, nullptr, n_tdz),
    /* 16 */ BYTE(k_val_at_once, 11, 0x30, 0, nullptr, n_lin),
    /* 17 */ BYTE(k_val_at_once, 4, 0x31, 0, nullptr, n_rate),
    /* 18 */ BYTE(k_val_at_once, 5, 0x38, 0, nullptr, n_vib),
    /* 19 */ NONE,
    /* 20 */ BYTE(k_val_at_once, 3, 0x33, 1, k_l_device, n_ident),
    /* 21 */ BYTE(k_val_at_once, 2, 0x39, 1, k_l_ffb_mode, n_ident),
    /* 22 */ BYTE(k_val_at_once, 10, 0x3F, 0, nullptr, n_ffbstr),
    /* 23 */ BYTE(k_val_at_once, 7, 0x34, 0, nullptr, n_ffb),
    /* 24 */ BYTE(k_val_at_once, 2, 0x35, 1, k_l_off_on, n_ident),
    /* 25 */ BYTE(k_val_at_once, 6, 0x36, 0, nullptr, n_ctr),
    /* 26 */ BYTE(k_val_at_once, 5, 0x37, 0, nullptr, n_vib),
    /* 27 */ KEY(k_val_percent, 11, "music_volume", 0, nullptr, n_pct),
    /* 28 */ KEY(k_val_percent, 11, "sfx_volume", 0, nullptr, n_pct),
    /* 29 */ BYTE(k_val_at_once, 2, 0x2A, 1, k_l_soundtrack, n_ident),
    /* 30 */ BYTE(k_val_at_once, 2, 0x22, 1, k_l_off_on, n_ident),
    /* 31 */ BYTE(k_val_at_start, 7, k_ee_players, 0, k_l_players, n_ident),
    /* 32 */ BYTE(k_val_at_once, 2, 0x2B, 1, k_l_frame_rate, n_ident),
    /* 33 */ BYTE(k_val_at_once, 2, 0x2C, 1, k_l_on_off, n_ident),
    /* 34 */ BYTE(k_val_at_start, 8, k_ee_paint, 1, k_l_paint, n_ident),
    /* 35 */ KEY(k_val_choice, 2, "surround", 1, k_l_speakers, n_ident),
    /* 36 */ BYTE(k_val_at_start, 2, k_ee_link_options, 1, k_l_contact, n_ident),
    /* 37 */ BYTE(k_val_at_start, 2, k_ee_link_options, 1, k_l_on_off, n_ident),
    /* 38 */ BYTE(k_val_at_start, 2, k_ee_link_options, 1, k_l_on_off, n_ident),
    /* 39 */ KEY(k_val_choice, 11, "kb_steer_speed", 0, k_l_steering, n_ident),
    /* 40 */ KEY(k_val_choice, 2, "wheel_gear_mode", 1, k_l_gear_mode, n_ident),
    /* 41 */ KEY(k_val_choice, 2, "wheel_shift", 1, k_l_shift, n_ident),
    /* 42 */ KEY(k_val_choice, 2, "pad_gear_mode", 1, k_l_gear_mode, n_ident),
    /* 43 */ KEY(k_val_choice, 2, "pad_shift", 1, k_l_shift, n_ident),
    /* 44 */ NONE,
};

#undef BYTE
#undef KEY
#undef NONE

// The space must stay last and A first: set_index falls back to the last place, and stick_scroll
// writes those two characters at its ends.
const char k_name_set[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_ ";
// The 1 is for the terminating zero: 26 letters, 10 digits and 4 others make 40 characters in an
// array of 41.
static_assert(sizeof k_name_set == k_name_set_size + 1);

namespace {

// Each value's name in log lines: its row's label.
constexpr const char* k_value_label[k_values] = {
    "GAME MODE",     "DIFFICULTY",      "LANGUAGE",     "DISPLAY",         "SCREEN",
    "RESOLUTION",    "SHADER",          "2D FILTER",    "3D FILTER",       "TEXTURES",
    "CRT FILTER",    "CURVATURE",       "BRIGHTNESS",   "STICK DEADZONE",  "STICK LINEARITY",
    "TRIGGER DEADZONE", "TRIGGER LINEARITY", "STEER RATE", "RUMBLE",        "",
    "INPUT DEVICE",  "FFB MODE",        "FFB STRENGTH", "FFB KICKS",       "FFB INVERT",
    "FFB CENTRE",    "FFB VIBRATION",   "MUSIC",        "SFX",             "SOUNDTRACK",
    "ATTRACT SOUND", "PLAYERS",         "FRAME RATE",   "VSYNC",           "PAINT SETS",
    "SPEAKERS",      "CONTACT",         "CATCH-UP",     "COMPUTER CARS",   "STEERING SPEED",
    "GEAR MODE",     "SHIFT",           "GEAR MODE",    "SHIFT",           "",
};

const ui_env& env() { return ui_env_row(); }

// Where the game declares a value back to the host: its place among the
// 12 input values, or one of the picture's declarations; -1 for none.
enum declared_form : int {
  k_decl_none = -1,
  // The picture's codes start at 100 to stay clear of 0 to 11, which index the array filled by
  // declared_input.
  k_decl_aspect = 100,
  k_decl_lines = 101,
  k_decl_framerate = 102,
  k_decl_vsync = 103,
};
// Entries other than -1 belong to values of the at-once kind; value_set consults this table for no
// other kind.
constexpr int k_declared[k_values] = {
    -1, -1, -1, -1, k_decl_aspect, k_decl_lines, -1, -1, -1, -1,  // 0-9
    -1, -1, -1, 0,  1,  2,  3,  4,  11, -1,                        // 10-19
    6,  -1, -1, 7,  8,  9,  10, -1, -1, -1,                        // 20-29
    -1, -1, k_decl_framerate, k_decl_vsync, -1, -1, -1, -1, -1, -1, // 30-39
    -1, -1, -1, -1, -1,                                            // 40-44
};

// Relies on the link options being consecutive entries of k_values_table. Their distance from the
// first one is also their bit in the shared byte, so their order is part of the stored format.
bool is_link_option(int value) { return value >= k_v_contact && value <= k_v_rivals; }
int link_option_bit(int value) { return value - k_v_contact; }

}  // namespace

// ---- pure queries -------------------------------------------------------------------------

uint32_t value_step(int value, uint32_t current, int direction, int wrap) {
  // A bad value number or an empty slot gives the index back unchanged, which value_set then
  // treats as nothing to do.
  if (value < 0 || value >= k_values) return current;
  const ui_value& v = k_values_table[value];
  const int count = v.count;
  if (count <= 0) return current;
  // Resolution has labels but maps through n_res, so it skips this branch and steps by line count.
  if (v.labels && v.mapper == n_ident) {
    int next = int(current) + direction;
    // The remainder of a negative number is negative in C++, hence the added count: with 3
    // choices, stepping down from 0 gives -1, then -1 + 3 = 2.
    if (wrap) return uint32_t(((next % count) + count) % count);
    return next < 0 || next >= count ? current : uint32_t(next);
  }
  // By shown number: the nearest number beyond the current one, the lower
  // index winning a tie; past the end, wrap goes to the other extreme.
  const int32_t here = v.mapper(current);
  // -1 stands for none found yet. best is the nearest number in the wanted direction, extreme the
  // one at the opposite end of the scale, where a wrap lands.
  int best = -1, extreme = -1;
  for (int i = 0; i < count; ++i) {
    int32_t n = v.mapper(uint32_t(i));
    // The strict comparisons below are what let the lower index win a tie. A steer rate at index 0
    // (10) steps up to index 1 (24), and down to index 3 (5).
    if (direction > 0) {
      if (n > here && (best < 0 || n < v.mapper(uint32_t(best)))) best = i;
      if (extreme < 0 || n < v.mapper(uint32_t(extreme))) extreme = i;
    } else {
      if (n < here && (best < 0 || n > v.mapper(uint32_t(best)))) best = i;
      if (extreme < 0 || n > v.mapper(uint32_t(extreme))) extreme = i;
    }
  }
  if (best >= 0) return uint32_t(best);
  // At the end without wrap the value stays put: a stick deadzone of 16000, index 26, has no
  // larger number to go to.
  return wrap ? uint32_t(extreme) : current;
}

// Writes what the menu shows for an index of a value. An unknown value or empty slot gives an
// empty string, and a size of 0 leaves the buffer untouched. A native_lines above 0 is added after
// NATIVE; pass 0 to leave it out.
void value_text(int value, uint32_t index, char* text, size_t size, int32_t native_lines) {
  if (size == 0) return;
  text[0] = 0;
  if (value < 0 || value >= k_values || k_values_table[value].count <= 0) return;
  const ui_value& v = k_values_table[value];
  // An index out of range shows as choice 0, the same fallback values_read applies, and keeps the
  // label lookup inside its list.
  if (index >= uint32_t(v.count)) index = 0;
  if (v.labels) {
    if (value == k_v_resolution && index == 0 && native_lines > 0)
      std::snprintf(text, size, "NATIVE %d", int(native_lines));
    else
      std::snprintf(text, size, "%s", v.labels[index]);
    return;
  }
  const int32_t n = v.mapper(index);
  const char* word = nullptr;
  switch (value) {
    case k_v_brightness:
      // The remainder is cut to hundredths and padded to two digits: 1050 gives 1 and 50 / 10 = 5,
      // shown as 1.05.
      std::snprintf(text, size, "%d.%02d", int(n / 1000), int(n % 1000 / 10));
      return;
    case k_v_stick_linearity:
    case k_v_trigger_linearity:
      if (n == 0) word = "LINEAR";
      break;
    case k_v_steer_rate:
      // The four words cover every number n_rate can give; a rate added there without a word here
      // would show as a plain number.
      word = n == 0 ? "OFF" : n == 5 ? "SLOW" : n == 10 ? "MEDIUM" : n == 24 ? "FAST" : nullptr;
      break;
    case k_v_rumble:
    case k_v_ffb_kicks:
    case k_v_ffb_centre:
    case k_v_ffb_vibration:
      if (n == 0) word = "OFF";
      break;
    default:
      break;
  }
  if (word)
    std::snprintf(text, size, "%s", word);
  else
    std::snprintf(text, size, "%d", int(n));
}

// Without live readings the rows are centred in a band 720 high that starts at 181. Up to 11 rows
// keep a pitch of 64; more share 704, which is 11 * 64. Five rows start at (720 - 320) / 2 + 181 =
// 381; fourteen get a pitch of 50 and start at 191.
void row_geometry(int count, int live, int* first_y, int* pitch) {
  // Pages with live readings start at a fixed height and are not centred. Nine rows start at 189
  // with a pitch of 48, and beyond eleven the pitch is 36.
  if (live) {
    static constexpr int k_live_pitch[5] = {64, 56, 48, 44, 40};  // 7 to 11 rows
    *first_y = count < 7 ? 205 : 189;
    *pitch = count < 7 ? 64 : count <= 11 ? k_live_pitch[count - 7] : 36;
    return;
  }
  *pitch = count > 11 ? 704 / count : 64;
  *first_y = (720 - count * *pitch) / 2 + 181;
}

void page_row_geometry(int page, int* first_y, int* pitch) {
  // An unknown page is laid out like one without rows: the pitch is still 64, never 0.
  const bool known = page >= 0 && page < k_pages;
  row_geometry(known ? k_pages_table[page].count : 0, known ? k_pages_table[page].live : 0, first_y, pitch);
}

// ---- the page stack ---------------------------------------------------------------------

int page_top() { return g_fe.stack[g_fe.sp]; }

// The page must be a valid ui_page_id, as it indexes sel unchecked.
void page_push(int page) {
  // Keeps sp at 7 or below, the last place of the stack; on a full stack the top page stays as it
  // is.
  if (g_fe.sp <= k_stack_depth - 2) g_fe.stack[++g_fe.sp] = page;
  // A page entered by a push starts on its first row. page_pop leaves sel alone, so going back
  // finds the row that was left.
  g_fe.sel[page] = 0;
  g_fe.dirty = 1;
  fe_changed();
  fe_trace("[ui] f%llu page %s\n", (unsigned long long)fe_now(), k_pgname[page_top()]);
}

void page_pop() {
  // The bottom page is never popped, so page_top always has an entry to read.
  if (g_fe.sp > 0) --g_fe.sp;
  g_fe.dirty = 1;
  fe_changed();
  fe_trace("[ui] f%llu page %s\n", (unsigned long long)fe_now(), k_pgname[page_top()]);
}

void stack_reset_main() {
  g_fe.sp = 0;
  g_fe.stack[0] = k_pg_main;
  std::memset(g_fe.sel, 0, sizeof g_fe.sel);
  // Drops a name being typed without going through name_end, which would follow the gate and move
  // between pages. g_fe.name keeps its old text, and text mode has to be switched off here.
  if (g_fe.editing) {
    g_fe.editing = 0;
    g_fe.gate = 0;
    env().text_mode(0);
  }
  g_fe.dirty = 1;
}

// ---- the values ----------------------------------------------------------------------------

void values_read() {
  const ui_env& e = env();
  for (int i = 0; i < k_values; ++i) {
    const ui_value& v = k_values_table[i];
    // Cleared on each read, so a value that could not be read last time becomes changeable again
    // once it can.
    g_fe.val_none[i] = 0;
    int32_t index = 0;
    switch (v.kind) {
      case k_val_at_start:
      case k_val_at_once: {
        int b = e.ee_get(uint32_t(v.byte));
        // The test for a negative result has to come before the shift: -1 has all its bits set and
        // would read as 1 for every option. A byte of 5, binary 101, gives 1, 0 and 1 for the
        // three options in table order.
        if (is_link_option(i))
          index = b < 0 ? 0 : (b >> link_option_bit(i)) & 1;
        else
          index = b;
        break;
      }
      case k_val_fullscreen: {
        // -1 asks for the state without changing it, here and for the settings below.
        int r = e.fullscreen(-1);
        if (r < 0) g_fe.val_none[i] = 1;
        index = r > 0 ? 1 : 0;
        break;
      }
      case k_val_percent: {
        int r = e.setting(v.key, -1);
        if (r < 0) {
          g_fe.val_none[i] = 1;
          // An unreadable volume is shown dimmed at 100, not at the 0 that other values fall back
          // to.
          index = 10;
        } else {
          // Rounds to the nearest ten: 74 gives 7 and 75 gives 8. A level between the steps stays
          // as stored until the row is changed.
          index = (r + 5) / 10;
        }
        break;
      }
      case k_val_choice: {
        int r = e.setting(v.key, -1);
        if (r < 0) g_fe.val_none[i] = 1;
        index = r;
        break;
      }
      default:
        break;
    }
    // Keeps each g_fe.val below its count, with 0 for a failed read, a stray byte or an empty
    // slot. value_check_declared indexes the labels with it unchecked.
    if (v.count <= 0 || index < 0 || index >= v.count) index = 0;
    g_fe.val[i] = uint32_t(index);
  }
  const char* stored = e.name(nullptr);
  // The precision of 16 is k_name_most written out; the two must change together.
  std::snprintf(g_fe.name, sizeof g_fe.name, "%.16s", stored ? stored : "");
}

// No range check here or in value_next: the value must be a valid index.
int value_wraps(int value) { return k_values_table[value].wrap; }

uint32_t value_next(int value, int direction, int wrap) {
  // Only works out the index. g_fe.val and the stored setting change in value_set.
  return value_step(value, g_fe.val[value], direction, wrap);
}

void value_set(int value, uint32_t index) {
  // A step that went nowhere at the end of a scale ends here, without a write or a redraw.
  if (value < 0 || value >= k_values || index == g_fe.val[value]) return;
  const ui_env& e = env();
  const ui_value& v = k_values_table[value];
  // Set before the write, so a failed setting call leaves the chosen index showing. The cases
  // below replace it with what the host reports. At-start values have no case: they stay in
  // g_fe.val until a start commits them, and the next values_read discards them.
  g_fe.val[value] = index;
  g_fe.dirty = 1;
  switch (v.kind) {
    case k_val_at_once: {
      const int32_t offset = v.byte, byte = int32_t(index);
      (void)e.ee_commit(&offset, &byte, 1, e.game_ram_loaded());
      // The trace's arguments include a fresh read of the byte, which shows whether the commit
      // arrived.
      fe_trace("[ui] f%llu ee 0x%02X = %u (read back %d)\n", (unsigned long long)fe_now(), unsigned(offset),
               unsigned(index), e.ee_get(uint32_t(offset)));
      if (g_fe.trace && k_declared[value] != k_decl_none) {
        // Only one check can be pending: a second write within the two fields replaces the first.
        g_fe.check_value = value;
        g_fe.check_at = fe_now() + 2;
      }
      break;
    }
    case k_val_fullscreen:
      // The reported state wins over the request: if the switch fails or is refused, the row shows
      // WINDOW.
      g_fe.val[value] = e.fullscreen(int(index)) > 0 ? 1 : 0;
      break;
    case k_val_percent: {
      int r = e.setting(v.key, int(index) * 10);
      // Rounded the same way as in values_read, so the row does not jump when the menu is next
      // opened.
      if (r >= 0) g_fe.val[value] = uint32_t((r + 5) / 10);
      break;
    }
    case k_val_choice: {
      int r = e.setting(v.key, int(index));
      // An answer outside the choices is ignored, which keeps the index valid for the label lookup
      // below.
      if (r >= 0 && r < v.count) g_fe.val[value] = uint32_t(r);
      break;
    }
    default:
      break;
  }
  char shown[32];
  value_text(value, g_fe.val[value], shown, sizeof shown, 0);
  fe_trace("[ui] setting %s = %d (%s)\n", k_value_label[value], int(g_fe.val[value]), shown);
}

void value_check_declared(int value) {
  if (value < 0 || value >= k_values || k_declared[value] == k_decl_none) return;
  const ui_env& e = env();
  const uint32_t index = g_fe.val[value];
  // Right as it stands for line counts and the input values; the aspect, frame rate and vsync
  // cases replace it with their own form.
  int32_t wrote = k_values_table[value].mapper(index), declared = 0;
  switch (k_declared[value]) {
    case k_decl_aspect: {
      int32_t width = 0, aspect_w = 0, aspect_h = 0, lines = 0;
      (void)e.declared_video(&width, &aspect_w, &aspect_h, &lines);
      int label_w = 0, label_h = 0;
      // Takes the ratio from the label itself, so a screen label must keep the form W:H. 16:9
      // becomes 16 * 100 + 9 = 1609, and the declared pair is packed the same way, so an equal
      // ratio in other terms does not match.
      std::sscanf(k_values_table[value].labels[index], "%d:%d", &label_w, &label_h);
      wrote = label_w * 100 + label_h;
      declared = aspect_w * 100 + aspect_h;
      break;
    }
    case k_decl_lines: {
      int32_t width = 0, aspect_w = 0, aspect_h = 0, lines = 0;
      (void)e.declared_video(&width, &aspect_w, &aspect_h, &lines);
      declared = lines;
      break;
    }
    case k_decl_framerate:
      wrote = index == 0;  // UNLOCKED
      // Reduced to 0 or 1 so that any nonzero declaration matches the comparison above. Index 0 is
      // the switched-on choice here and for vsync.
      declared = e.declared_framerate() != 0;
      break;
    case k_decl_vsync:
      wrote = index == 0;  // ON
      declared = e.declared_vsync() != 0;
      break;
    default: {
      int32_t input[12] = {};
      e.declared_input(input);
      // The codes left for this case are 0 to 11, so the index fits the array of 12.
      declared = input[k_declared[value]];
      break;
    }
  }
  fe_trace("[ui] f%llu %s: wrote %d, the game declares %d (%s)\n", (unsigned long long)fe_now(), k_value_label[value],
           int(wrote), int(declared), wrote == declared ? "taken" : "NOT taken");
}

int row_is_value(int page, int row) {
  // The count test also covers pages without rows, whose row pointer is null.
  if (page < 0 || page >= k_pages || row < 0 || row >= k_pages_table[page].count) return 0;
  const ui_row& r = k_pages_table[page].rows[row];
  // The kind must be tested first: for other kinds arg is a page, an action or a mapping slot, and
  // would index val_none wrongly.
  return r.kind == k_row_value && !g_fe.val_none[r.arg];
}

// ---- the actions ------------------------------------------------------------------------

namespace {

void single_start() {
  const ui_env& e = env();
  // Read before the commit below overwrites it; afterwards the old and new language would always
  // look equal.
  const int old_language = e.ee_get(uint32_t(k_ee_language));
  // Offsets and values pair up by position and go out in one commit, so both lists must keep the
  // same order and length.
  const int32_t offsets[4] = {k_ee_game_mode, k_ee_difficulty, k_ee_language, k_ee_paint};
  const int32_t values[4] = {int32_t(g_fe.val[k_v_game_mode]), int32_t(g_fe.val[k_v_difficulty]),
                             int32_t(g_fe.val[k_v_language]), int32_t(g_fe.val[k_v_paint])};
  (void)e.ee_commit(offsets, values, 4, e.game_ram_loaded());
  // A new language needs the game started afresh; with the same one the running game is taken over
  // directly. A failed read of the old byte is negative, so it counts as a change.
  if (old_language != int(g_fe.val[k_v_language])) {
    e.game_restart();
    set_phase(k_fe_restart);
  } else {
    set_phase(k_fe_handoff);
  }
}

// The lobby already lists the sessions of this choice.
bool lists(int link) {
  // Refreshes g_fe.mi whatever the answer. A yes lets run_action show the sessions at once through
  // mp_show, without booting the link again.
  env().link_info(&g_fe.mi);
  return g_fe.mp_mode == link && g_fe.mi.kind == link && g_fe.mi.state == 2;
}

}  // namespace

// Runs the action of a menu row. An action without a case here has no effect.
void run_action(int action) {
  const ui_env& e = env();
  switch (action) {
    case k_act_exit:
      fe_trace("[ui] f%llu EXIT: quitting\n", (unsigned long long)fe_now());
      e.quit(0);
      break;
    case k_act_single_start:
      single_start();
      break;
    case k_act_online:
      // Remembered for later: BROWSE and START on the host page choose their link by it.
      g_fe.mp_online = 1;
      if (g_fe.name[0]) {
        page_push(k_pg_online_mp);
      } else {
        // Without a name the player is sent through the name entry first. The gate tells name_end
        // to leave the settings page again and, if a name was stored, to go on to the ONLINE page.
        g_fe.gate = 1;
        page_push(k_pg_online);
        name_begin();
      }
      break;
    case k_act_quick_join:
      if (lists(4))
        mp_show(2);
      else
        mp_boot(4, 2);
      break;
    case k_act_browse: {
      // Browsing takes link 4 online and 2 otherwise; hosting, below, takes 3 and 1. The other
      // argument of mp_boot is what is wanted: 1 to browse, 2 for quick join, 3 to host.
      const int link = g_fe.mp_online ? 4 : 2;
      if (lists(link))
        mp_show(1);
      else
        mp_boot(link, 1);
      break;
    }
    case k_act_host_start:
      mp_boot(g_fe.mp_online ? 3 : 1, 3);
      break;
    case k_act_host_page:
      // The QUICK JOIN notice is taken off the stack before the host page goes on, so B on the
      // host page does not lead back to it.
      if (page_top() == k_pg_nosess) {
        g_fe.mp_online = 1;
        page_pop();
      }
      page_push(k_pg_host);
      break;
    case k_act_back:
      page_pop();
      break;
    case k_act_check_updates:
      upd_check_visible();
      break;
    case k_act_quick_setup:
      qs_open();
      break;
    case k_act_reset_dialog:
      // Cleared before the dialog opens, so it does not start with the outcome of an earlier
      // reset.
      g_fe.reset_done = 0;
      page_push(k_pg_reset);
      break;
    case k_act_reset_binds:
      reset_binds_run();
      break;
    default:
      break;
  }
}

// ---- the name entry --------------------------------------------------------------------

namespace {

int set_index(char c) {
  for (int i = 0; i < k_name_set_size; ++i)
    if (k_name_set[i] == c) return i;
  // A character outside the set counts as the last one, the space, so callers always get a valid
  // index.
  return k_name_set_size - 1;
}

// Removes the character at pos; a space fills the end.
void delete_at(int pos) {
  // The entry is a fixed row of 16 cells: those after pos move one to the left and the length
  // stays the same. The cursor is left to the caller.
  for (int i = pos; i < k_name_most - 1; ++i) g_fe.edit[i] = g_fe.edit[i + 1];
  g_fe.edit[k_name_most - 1] = ' ';
}

// A typed character; 1 when it ended the entry.
int typed(char c) {
  // Both endings return 1 at once, since name_end may already have changed the page and closed the
  // entry.
  if (c == '\r' || c == '\n') {
    env().sfx(0);
    name_end(1);
    return 1;
  }
  if (c == 27) {
    env().sfx(1);
    name_end(0);
    return 1;
  }
  if (c == '\b' || c == 127) {
    // Steps back first, then deletes, so it removes the character before the cursor. X in
    // name_field removes the one under it.
    if (g_fe.cur > 0) delete_at(--g_fe.cur);
    return 0;
  }
  // The set has capitals only, so typed small letters are raised before the search. Characters not
  // in the set are dropped.
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  for (int i = 0; i < k_name_set_size; ++i) {
    if (k_name_set[i] != c) continue;
    // Typing overwrites the cell and does not insert. At the last cell the cursor stays, so
    // further letters replace the sixteenth.
    g_fe.edit[g_fe.cur] = c;
    if (g_fe.cur < k_name_most - 1) ++g_fe.cur;
    break;
  }
  return 0;
}

// The letter under the cursor scrolled by the stick; 0 when the stick is
// not pushed far enough.
int stick_scroll(int32_t stick_y) {
  constexpr int32_t k_dead = 8000;
  const int32_t magnitude = stick_y < 0 ? -stick_y : stick_y;
  if (magnitude <= k_dead) {
    // Letting go ends the scroll; the next push starts again from the letter then under the
    // cursor.
    g_fe.wheel_on = 0;
    return 0;
  }
  if (!g_fe.wheel_on) {
    g_fe.wheel_on = 1;
    // The position is kept as a fraction between fields, as one field moves it by less than half a
    // letter.
    g_fe.wheel = float(set_index(g_fe.edit[g_fe.cur]));
  }
  // 24767 is 32767 less the dead zone, so a full push moves 0.375 letters a field, or three
  // letters in eight fields. The speed grows evenly from 0 at the edge of the dead zone.
  const float step = float(magnitude - k_dead) / 24767.0f * 0.375f;
  g_fe.wheel += stick_y > 0 ? step : -step;
  // The stick stops at A and at the space, while the up and down buttons wrap round.
  if (g_fe.wheel < 0) {
    g_fe.wheel = 0;
    g_fe.edit[g_fe.cur] = 'A';
  } else if (g_fe.wheel > float(k_name_set_size - 1)) {
    g_fe.wheel = float(k_name_set_size - 1);
    g_fe.edit[g_fe.cur] = ' ';
  } else {
    g_fe.edit[g_fe.cur] = k_name_set[int(std::lround(g_fe.wheel))];
  }
  g_fe.dirty = 1;
  // Returned even when the letter did not change, so that name_field skips the up and down buttons
  // while the stick is pushed.
  return 1;
}

}  // namespace

void name_begin() {
  // All 16 cells hold a character from the start; the spaces left at the end are cut off in
  // name_end.
  std::memset(g_fe.edit, ' ', k_name_most);
  g_fe.edit[k_name_most] = 0;
  const size_t length = std::strlen(g_fe.name);
  std::memcpy(g_fe.edit, g_fe.name, length < size_t(k_name_most) ? length : size_t(k_name_most));
  // The cursor goes just after the name, but no further than the last cell: 3 for ABC, 15 for a
  // full name of 16.
  g_fe.cur = int(length < size_t(k_name_most - 1) ? length : size_t(k_name_most - 1));
  g_fe.wheel_on = 0;
  g_fe.editing = 1;
  g_fe.dirty = 1;
  // Must be paired with text_mode(0), which name_end and stack_reset_main call.
  env().text_mode(1);
}

void name_end(int accept) {
  const ui_env& e = env();
  if (accept) {
    char text[k_name_most + 1];
    std::memcpy(text, g_fe.edit, k_name_most);
    // Cuts the trailing spaces only; spaces inside or in front stay. An entry of nothing but
    // spaces becomes an empty name.
    int n = k_name_most;
    while (n > 0 && text[n - 1] == ' ') --n;
    text[n] = 0;
    const char* stored = e.name(text);
    // Takes the name the host hands back, not the typed text, so the menu shows what was stored.
    std::snprintf(g_fe.name, sizeof g_fe.name, "%.16s", stored ? stored : "");
  }
  g_fe.editing = 0;
  g_fe.dirty = 1;
  e.text_mode(0);
  // The settings page is popped before ONLINE is pushed, so B on ONLINE returns to the page from
  // which it was chosen. The gate is set only when there is no name, so after a cancel the name is
  // still empty and nothing is pushed.
  if (g_fe.gate) {
    g_fe.gate = 0;
    page_pop();
    if (g_fe.name[0]) page_push(k_pg_online_mp);
  }
}

void name_field(uint32_t presses) {
  const ui_env& e = env();
  char text[32];
  const int n = e.text(text, int(sizeof text));
  for (int i = 0; i < n; ++i) {
    g_fe.dirty = 1;
    // The entry has ended: the rest of the text and this field's buttons are dropped, so they
    // cannot act on the page now showing.
    if (typed(text[i])) return;
  }
  if (presses & k_ui_a) {
    e.sfx(0);
    name_end(1);
    return;
  }
  if (presses & k_ui_b) {
    e.sfx(1);
    name_end(0);
    return;
  }
  if (presses) g_fe.dirty = 1;
  if (presses & k_ui_x) delete_at(g_fe.cur);
  if ((presses & k_ui_left) && g_fe.cur > 0) --g_fe.cur;
  if ((presses & k_ui_right) && g_fe.cur < k_name_most - 1) ++g_fe.cur;
  // Zeros read as a stick at rest if raw_input fills nothing in.
  int32_t raw[4] = {};
  (void)e.raw_input(raw);
  // The stick goes before the up and down buttons, so one push cannot move the letter twice in a
  // field.
  if (stick_scroll(raw[1])) return;
  const int here = set_index(g_fe.edit[g_fe.cur]);
  // Adding 39 modulo 40 is a step back without going negative: up from A (0) gives the space (39),
  // and down from the space gives A.
  if (presses & k_ui_up) g_fe.edit[g_fe.cur] = k_name_set[(here + k_name_set_size - 1) % k_name_set_size];
  if (presses & k_ui_down) g_fe.edit[g_fe.cur] = k_name_set[(here + 1) % k_name_set_size];
}
