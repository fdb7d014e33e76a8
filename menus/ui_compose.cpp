// The front end's pictures: every page, dialog, list and panel laid out on
// the 1920 x 1080 design, and the two buffers the presenters take them
// from. A picture is composed again only when the front end marked it
// dirty (or its size changed); otherwise the last one is handed out again,
// and the generation tells the renderer whether to upload it.
#include "menus/ui_compose.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "link/link_version.h"
#include "menus/art/ui_gfx.h"
#include "menus/ui.h"
#include "menus/ui_env.h"
#include "menus/ui_front.h"
#include "menus/ui_pages.h"
#include "menus/ui_setup.h"

namespace {

// The top byte is the opacity: the back of a bar is black at 0x60, while the fill and the marker
// are at 0xFF.
constexpr uint32_t k_bar_back = 0x60000000;
constexpr uint32_t k_bar_fill = 0xFFE8E8E8;
constexpr uint32_t k_marker = 0xFFF0B020;
// Labels start at this x and values end at k_value_x. The selection bar runs from 311 to 311 +
// 1299 = 1610, so it reaches 80 past the text on both sides; change these four together.
constexpr int k_label_x = 391;
constexpr int k_value_x = 1530;
constexpr int k_bar_x = 311;
constexpr int k_bar_w = 1299;
constexpr int k_hint_y = 921;
// Shades of the secondary texts.
constexpr int k_full_shade = 256;
// Shades count up to 256, which is the full brightness, so 190 is about three quarters.
constexpr int k_dim = 190;
constexpr int k_car_shade = 150;

const ui_env& env() { return ui_env_row(); }

int lh(int font) { return ui_gfx_line_h(font); }

void text(const ui_canvas* c, int font, int x, int y, int align, int shade, const char* s) {
  ui_gfx_text(c, font, x, y, align, shade, s);
}
// 960 is the middle of the 1920 wide design; the other positions here are design units too,
// whatever size the canvas has.
void centred(const ui_canvas* c, int y, int shade, const char* s) { text(c, 0, 960, y, k_ui_centre, shade, s); }

// The header bar stretched into a box: the selection bar and the boxes of
// the lists.
void bar_box(const ui_canvas* c, int x, int y, int w, int h) {
  (void)ui_gfx_piece_box(c, k_ui_header_bar, x, y, w, h);
}

// A text in capitals, at most most characters.
void capitals(char* out, size_t size, const char* s, int most) {
  // A null s becomes an empty text. The cut is by most and by size, whichever comes first, and
  // bytes outside a to z pass unchanged.
  std::snprintf(out, size, "%.*s", most, s ? s : "");
  for (char* p = out; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
}

// A box filled from the left by part of whole, at least 4 wide.
void progress_bar(const ui_canvas* c, int x, int y, int w, int part, int whole) {
  ui_gfx_rect(c, x, y, w, 24, k_bar_back);
  // part is clamped first and the product is taken in 64 bits. 50 of 100 on a width of 800 fills
  // 400; a whole of 0 or less counts as empty and still shows the 4 wide stub.
  const int filled = whole > 0 ? int(int64_t(std::clamp(part, 0, whole)) * w / whole) : 0;
  ui_gfx_rect(c, x, y, std::max(filled, 4), 24, k_bar_fill);
}

// ---- the tip bar -------------------------------------------------------------------------

constexpr int k_tip_most = 160;
// The tip being shown and the field it appeared in, which set how far it has scrolled. Both
// pictures share it, and picture_for reads scrolling after each composition.
struct tip_clock {
  char shown[k_tip_most] = {};
  uint64_t since = 0;
  int scrolling = 0;  // the last picture's tip scrolls
};
tip_clock g_tip;

void draw_tip(const ui_canvas* c, const char* tip) {
  if (!tip || !*tip) return;
  const uint64_t now = fe_now();
  // A changed tip restarts the clock, so it begins at its resting position. The comparison covers
  // the 159 characters that shown can hold; without that bound, a longer tip would look new in
  // each picture and never move.
  if (std::strncmp(g_tip.shown, tip, sizeof g_tip.shown - 1) != 0) {
    std::snprintf(g_tip.shown, sizeof g_tip.shown, "%s", tip);
    g_tip.since = now;
  }
  // The tip is centred in height within a strip 80 tall that starts at 971.
  const int width = ui_gfx_text_w(0, tip);
  const int y = 971 + (80 - lh(0)) / 2;
  // 1840 is the design width less 40 on each side. tip_x uses the same limit, so the two must
  // change together.
  if (width <= 1840) {
    text(c, 0, 960, y, k_ui_centre, k_full_shade, tip);
    return;
  }
  // Tells picture_for to keep composing although nothing marks the picture dirty; without it the
  // tip would stand still.
  g_tip.scrolling = 1;
  text(c, 0, tip_x(width, now - g_tip.since), y, k_ui_left, k_full_shade, tip);
}

// ---- live inputs -------------------------------------------------------------------------

// Design x of v on a bar of width from lo to hi.
int bar_pos(int64_t v, int64_t lo, int64_t hi, int width) {
  // A stick at 0 between -32768 and 32767 on a width of 770 lands at 32768 * 770 / 65535 = 385,
  // the middle. An empty range gives 0 rather than a division by zero, and v is not clamped here.
  return hi > lo ? int((v - lo) * width / (hi - lo)) : 0;
}

// The fill runs from centre to value in either direction, so a stick grows left or right from the
// middle and a trigger, with its centre at lo, grows from the left edge. At rest a stub 4 wide
// remains.
void live_bar(const ui_canvas* c, int x, int y, int width, int value, int lo, int hi, int centre, int dead) {
  ui_gfx_rect(c, x, y, width, 24, k_bar_back);
  const int a = bar_pos(centre, lo, hi, width), b = bar_pos(value, lo, hi, width);
  ui_gfx_rect(c, x + std::min(a, b), y, std::max(std::abs(b - a), 4), 24, k_bar_fill);
  if (dead <= 0) return;
  // A marker is 4 wide around the edge of the dead zone and 36 tall, so it sticks out 6 above and
  // 6 below the bar.
  ui_gfx_rect(c, x + bar_pos(int64_t(centre) + dead, lo, hi, width) - 2, y - 6, 4, 36, k_marker);
  // A trigger rests at lo, so it has no lower edge to mark and gets the upper marker alone.
  if (int64_t(centre) - dead >= lo)
    ui_gfx_rect(c, x + bar_pos(int64_t(centre) - dead, lo, hi, width) - 2, y - 6, 4, 36, k_marker);
}

// The first two lines show the device's raw values with their dead zones; the next three show
// g_fe.live and the held buttons. Seeing both lets a player compare what the device sends with
// what comes out of it.
void live_inputs(const ui_canvas* c, int count, int last_end) {
  const ui_env& e = env();
  int32_t raw[4] = {};
  const int source = e.raw_input(raw);
  int32_t declared[12] = {};
  e.declared_input(declared);
  // The declared dead zones belong to the pad. With another source they are 0 and live_bar draws
  // no markers.
  const bool pad = source == 1;
  const int stick_dead = pad ? declared[0] : 0;
  // The trigger's dead zone is declared on a scale of 0 to 255 but the bar runs to 32767, so 30
  // becomes 30 * 32767 / 255 = 3854.
  const int trigger_dead = pad ? int(int64_t(declared[2]) * 32767 / 255) : 0;
  // Five lines follow the rows. With seven rows or more they move closer, 48 apart instead of 56,
  // and lose the 8 of extra space above, to stay clear of the hint.
  const int step = count < 7 ? 56 : 48;
  int y = last_end + 16 + (count < 7 ? 8 : 0);
  // y is captured by reference, so each label lands on the line y has reached when it is called;
  // advance y after the line's bars are drawn.
  auto label = [&](const char* s) { text(c, 0, k_label_x, y + (64 - lh(0)) / 2 - 6, k_ui_left, k_dim, s); };
  char line[96];

  label("STICK");
  live_bar(c, 760, y + 14, 770, raw[0], -32768, 32767, 0, stick_dead);
  y += step;
  label("TRIGGERS");
  live_bar(c, 760, y + 14, 365, raw[3], 0, 32767, 0, trigger_dead);
  live_bar(c, 1165, y + 14, 365, raw[2], 0, 32767, 0, trigger_dead);
  y += step;
  std::snprintf(line, sizeof line, "STEER %02X", unsigned(g_fe.live[0]));
  label(line);
  // The steering byte rests at 128, which is why the fill starts there and not at 0.
  live_bar(c, 760, y + 14, 770, g_fe.live[0], 0, 255, 128, 0);
  y += step;
  std::snprintf(line, sizeof line, "PEDALS %02X %02X", unsigned(g_fe.live[1]), unsigned(g_fe.live[2]));
  label(line);
  live_bar(c, 980, y + 14, 255, g_fe.live[1], 0, 255, 0, 0);
  live_bar(c, 1255, y + 14, 275, g_fe.live[2], 0, 255, 0, 0);
  y += step;
  char held[32];
  held_buttons_text(g_fe.live_ui, held, sizeof held);
  std::snprintf(line, sizeof line, "%s%s  GEAR %d", source == 2 ? "WHEEL" : pad ? "PAD" : "KEYS", held,
                int(g_fe.live[3]));
  label(line);
}

// ---- the page layout ---------------------------------------------------------------------

void title_text(const ui_canvas* c, const char* title) {
  text(c, 1, 960, 66 + (104 - lh(1)) / 2, k_ui_centre, k_full_shade, title);
}

// The selected row's bar.
void selection_bar(const ui_canvas* c, int y, int pitch) {
  // Rows more than 55 apart take the header piece at its own size, moved by y - 181. Closer rows
  // take it stretched to one pitch, so the bar does not run into the next row.
  if (pitch > 55)
    ui_gfx_piece(c, k_ui_header_bar, y - 181);
  else
    bar_box(c, k_bar_x, y, k_bar_w, pitch);
}

// The name entry's buffer with its cursor bar.
void name_entry(const ui_canvas* c, int y) {
  // The text is always padded to k_name_most characters, with "_" for spaces and unused places, so
  // its right-aligned start does not move while the name grows.
  char shown[k_name_most + 1];
  for (int i = 0; i < k_name_most; ++i) {
    const char ch = i < int(std::strlen(g_fe.edit)) ? g_fe.edit[i] : ' ';
    shown[i] = ch == ' ' ? '_' : ch;
  }
  shown[k_name_most] = 0;
  text(c, 0, k_value_x, y, k_ui_right, k_full_shade, shown);
  const int m = ui_gfx_text_w(0, "M");
  // The cursor is placed by counting widths of "M" from the left end of the padded text. This
  // matches the letters as long as the glyphs of font 0 are all as wide as "M".
  ui_gfx_rect(c, k_value_x - k_name_most * m + g_fe.cur * m, y + lh(0) + 2, m, 6, k_marker);
}

// A row's value column; the shade its label takes.
int row_value(const ui_canvas* c, int page, int index, const ui_row& row, int selected, int y) {
  char s[64] = {};
  switch (row.kind) {
    case k_row_value: {
      const int v = row.arg;
      // An index outside the value table leaves the column empty and the label at full shade.
      if (v < 0 || v >= k_values) return k_full_shade;
      const bool none = g_fe.val_none[v] != 0;
      char value[48];
      // The native line count is passed for the resolution alone; other values get 0.
      value_text(v, g_fe.val[v], value, sizeof value, v == k_v_resolution ? env().native_lines() : 0);
      // The arrows show that left and right change the value, so they appear on the selected row
      // and not when the value has no choice to offer.
      if (selected && !none)
        std::snprintf(s, sizeof s, "< %s >", value);
      else
        std::snprintf(s, sizeof s, "%s", value);
      // A value that does not apply is greyed, and returning the shade greys its label with it.
      const int shade = none ? 100 : k_full_shade;
      text(c, 0, k_value_x, y, k_ui_right, shade, s);
      return shade;
    }
    case k_row_name:
      if (g_fe.editing)
        name_entry(c, y);
      else
        text(c, 0, k_value_x, y, k_ui_right, k_full_shade, g_fe.name[0] ? g_fe.name : "NOT SET");
      return k_full_shade;
    default:
      // A mapping row: its binding, or its capture's prompt and seconds.
      if (page == k_pg_padmap || page == k_pg_kbmap) {
        // The row's index on the page is also the index of its mapping, so the order of the rows
        // must match the mapping's.
        map_value_text(page, index, s, sizeof s);
        text(c, 0, k_value_x, y, k_ui_right, k_full_shade, s);
      }
      return k_full_shade;
  }
}

// The page's hint and tip for the state of its name entry and captures.
void hint_and_tip(const ui_canvas* c, const ui_page& p, int page, int sel) {
  // Name entry replaces both the hint and the tip. A running capture, marked by an index of 0 or
  // more, replaces the hint and leaves the selected row's tip in place.
  const char* hint = p.hint;
  const char* tip = sel >= 0 && sel < p.count ? p.rows[sel].tip : nullptr;
  if (g_fe.editing) {
    hint = "A KEEP   B CANCEL   X DELETE";
    tip = "UP DOWN LETTER  LEFT RIGHT MOVE";
  } else if (page == k_pg_padmap && g_fe.padcap_index >= 0) {
    hint = "TIMEOUT CANCELS";
  } else if (page == k_pg_kbmap && g_fe.kbcap_index >= 0) {
    hint = "ESCAPE OR TIMEOUT CANCELS";
  }
  if (hint) text(c, 0, 960, k_hint_y, k_ui_centre, k_dim, hint);
  draw_tip(c, tip);
}

// A table page or dialog: page is its number in the table, -1 for a dialog.
void draw_page(const ui_canvas* c, const ui_page& p, int page, const char* title, int sel, int full) {
  // The base comes first, then the selection bar, then the texts, since each is drawn over the one
  // before. full is 1 for a picture that covers the screen and 0 for a dialog in the overlay.
  ui_gfx_base(c, full);
  title_text(c, title ? title : p.title);
  int first = 0, pitch = 0;
  row_geometry(p.count, p.live, &first, &pitch);
  if (sel >= 0 && sel < p.count) selection_bar(c, first + sel * pitch, pitch);
  for (int i = 0; i < p.count; ++i) {
    const ui_row& row = p.rows[i];
    // The text is centred in the row, but in no more than its top 60 units, so on widely spaced
    // rows it stays at the height of the bar.
    const int y = first + i * pitch + (std::min(pitch, 60) - lh(0)) / 2;
    if (p.centred) {
      text(c, 0, 960, y, k_ui_centre, k_full_shade, row.label);
      continue;
    }
    // The value is drawn before the label because it decides the label's shade.
    const int shade = row_value(c, page, i, row, i == sel, y);
    text(c, 0, k_label_x, y, k_ui_left, shade, row.label);
  }
  if (p.live) live_inputs(c, p.count, first + p.count * pitch);
  hint_and_tip(c, p, page, sel);
}

// ---- the update dialog --------------------------------------------------------------------

void draw_update_progress(const ui_canvas* c, int full) {
  ui_gfx_base(c, full);
  title_text(c, "UPDATING");
  update_status st{};
  env().update_info(&st);
  char line[96];
  // A set restart time wins over the updater's state, so the closing message stays up whatever
  // update_info reports.
  if (g_fe.upd_restart_at) {
    centred(c, 533 - lh(0), k_full_shade, "UPDATE INSTALLED,");
    centred(c, 549, k_full_shade, "RESTARTING");
  } else if (st.state == UPDATE_INSTALLING && st.file_count > 0) {
    std::snprintf(line, sizeof line, "FILE %d OF %d", int(st.file_index), int(st.file_count));
    centred(c, 389 - lh(0), k_full_shade, line);
    // The name is cut to 28 characters to keep it within the window.
    capitals(line, sizeof line, st.file, 28);
    centred(c, 405, k_full_shade, line);
    progress_bar(c, 560, 489, 800, st.percent, 100);
    std::snprintf(line, sizeof line, "%d %%", int(st.percent));
    centred(c, 537, k_full_shade, line);
  } else {
    centred(c, 389 - lh(0), k_full_shade, g_fe.upd_l1);
  }
  centred(c, k_hint_y, k_dim, "PLEASE WAIT");
}

void draw_update(const ui_canvas* c, int full) {
  if (g_fe.upd == k_ud_progress) {
    draw_update_progress(c, full);
    return;
  }
  // The page starts with no rows, so a dialog that is neither a prompt nor a result shows its two
  // lines and the "B BACK" hint, with no selection bar and no tip.
  ui_page p{g_fe.upd_title, nullptr, 0, 1, "B BACK", 0};
  if (g_fe.upd == k_ud_prompt) {
    p.rows = k_update_prompt_rows;
    p.count = 2;
    p.hint = "A SELECT   B LATER";
  } else if (g_fe.upd == k_ud_result) {
    p.rows = k_update_result_rows;
    p.count = 1;
    p.hint = "A SELECT   B BACK";
  }
  draw_page(c, p, -1, nullptr, g_fe.upd_sel, full);
  // These lines must follow draw_page, which begins with the base picture and would cover them.
  centred(c, 389 - lh(0), k_full_shade, g_fe.upd_l1);
  centred(c, 405, k_full_shade, g_fe.upd_l2);
}

// ---- the session list ---------------------------------------------------------------------

bool online() { return g_fe.mi.kind >= 3; }

const char* label_of(int value, int index) {
  // value is not checked and must be a valid table index. index may be anything: one out of range,
  // or a value without labels, gives null.
  const ui_value& v = k_values_table[value];
  return v.labels && index >= 0 && index < v.count ? v.labels[index] : nullptr;
}

void session_row(const ui_canvas* c, const link_ui_row& r, int y) {
  const bool other = !r.version_ok;
  const int shade = other ? 100 : k_full_shade;
  const char* name = r.name[0] ? r.name : "(UNNAMED)";
  text(c, 0, k_label_x, y, k_ui_left, shade, name);
  // The order matters: a version mismatch hides the other states, and a session in a race reads
  // "IN GAME" even when it has free seats. draw_browser picks its tip in the same order.
  const char* status = other ? "VERSION MISMATCH" : r.in_game ? "IN GAME" : r.members < r.size ? "OPEN" : "FULL";
  text(c, 0, k_value_x, y, k_ui_right, shade, status);

  char second[96];
  const char* mode = label_of(k_v_game_mode, r.game_mode);
  const char* difficulty = label_of(k_v_difficulty, r.difficulty);
  // Mode and difficulty appear together or not at all; if either has no label, the line keeps the
  // player count alone.
  int n = mode && difficulty
              ? std::snprintf(second, sizeof second, "%d OF %d / %s / %s", int(r.members), int(r.size), mode, difficulty)
              : std::snprintf(second, sizeof second, "%d OF %d", int(r.members), int(r.size));
  // snprintf returns the length it wanted, so n is tested against the buffer before the ping is
  // added behind it; otherwise the remaining size could wrap round. A negative ping means none is
  // known.
  if (r.ping >= 0 && n > 0 && size_t(n) < sizeof second)
    std::snprintf(second + n, sizeof second - size_t(n), " / %d MS", int(std::min<int32_t>(r.ping, 999)));
  const int y2 = y + lh(0) + 4;
  text(c, 0, k_label_x, y2, k_ui_left, other ? 74 : k_dim, second);

  if (!r.hub_label[0]) return;
  char relay[32];
  std::snprintf(relay, sizeof relay, "%.4s %dMS", r.hub_label, int(std::min<int32_t>(std::max(r.ping, 0), 999)));
  const int relay_w = ui_gfx_text_w(0, relay), gap = ui_gfx_text_w(0, " ");
  const int status_left = k_value_x - ui_gfx_text_w(0, status) - gap;
  // The relay goes left of the status if the name leaves room, else to the right end of the second
  // line, else it is left out. With a status 100 wide and a space 20 wide, status_left is 1410,
  // and a relay 200 wide fits beside a name of up to 799.
  if (k_label_x + ui_gfx_text_w(0, name) + gap + relay_w <= status_left)
    text(c, 0, status_left, y, k_ui_right, shade, relay);
  else if (k_label_x + ui_gfx_text_w(0, second) + gap + relay_w <= k_value_x)
    text(c, 0, k_value_x, y2, k_ui_right, other ? 74 : k_dim, relay);
}

void draw_browser(const ui_canvas* c) {
  const link_ui_info& mi = g_fe.mi;
  ui_gfx_base(c, 1);
  title_text(c, online() ? "ONLINE SESSIONS" : "LAN SESSIONS");
  const int count = std::clamp<int>(mi.sessions_count, 0, k_lobby_entries);
  // The list can shrink between pictures, so the selection is pulled back to the last entry, or to
  // 0 when the list is empty. The bar and the tip below index with it.
  if (g_fe.mp_sel >= count) g_fe.mp_sel = std::max(count - 1, 0);
  const char* status = service_text(mi.service);
  // One line holds four kinds of message: a running quick join first, then the service's status,
  // then the empty list, and the column heads when there is nothing else to say.
  if (g_fe.mp_quick)
    centred(c, 211, k_full_shade, "QUICK JOIN: LOOKING FOR A SESSION");
  else if (status)
    centred(c, 211, k_full_shade, status);
  else if (count == 0)
    centred(c, 211, k_full_shade, online() ? "NO SESSIONS FOUND" : "NO SESSIONS FOUND ON THE LAN");
  else
    text(c, 0, k_label_x, 211, k_ui_left, 150, online() ? "PLAYERS / MODE / DIFFICULTY / PING" : "PLAYERS");
  // Seven rows fit: the last starts at 273 + 84 * 6 = 777 and its bar ends at 851, above the hint
  // at 921.
  const int shown = std::min(count, 7);
  for (int i = 0; i < shown; ++i) {
    const int y = 273 + 84 * i;
    if (i == g_fe.mp_sel) bar_box(c, k_bar_x, y - 6, k_bar_w, 80);
    session_row(c, mi.sessions[i], y);
  }
  centred(c, k_hint_y, k_dim, "A: JOIN  X: REFRESH  B: BACK");
  if (count > 0) {
    const link_ui_row& r = mi.sessions[g_fe.mp_sel];
    draw_tip(c, !r.version_ok                ? "ANOTHER VERSION OF THE GAME"
                : r.in_game                 ? "IN A RACE: A JOINS ITS QUEUE"
                : r.members >= r.size       ? "THIS SESSION IS FULL"
                                            : "A: JOIN THIS SESSION");
  }
}

// ---- the lobby ----------------------------------------------------------------------------

struct lobby_texts {
  // The defaults serve states the switch does not name, and "B: LEAVE" stays the hint except in a
  // hosted session that can still be started.
  const char* hint = "B: LEAVE";
  const char* status = "";
  const char* tip = nullptr;
};

lobby_texts lobby_state_texts(const link_ui_info& mi) {
  lobby_texts t;
  const char* opening = mi.next_race ? "BACK FROM THE RACE ..." : "OPENING THE SESSION ...";
  switch (mi.state) {
    case 1: {
      // The session is up once it counts a member; START locks it.
      const bool up = mi.count > 0;
      // Once the start is under way the hint no longer offers START, and the tip is left out.
      if (mi.starting) {
        t.status = up ? "STARTING" : opening;
        break;
      }
      t.hint = "START: RACE   B: LEAVE";
      t.status = !up                ? opening
                 : mi.next_race     ? "NEXT RACE: WAITING FOR THE OTHERS"
                 : mi.count < 2     ? "WAITING FOR PLAYERS"
                                    : "PRESS START TO RACE";
      t.tip = mi.count < 2 ? "START: RACE ALONE, OTHERS JOIN AFTER" : "START LOCKS THE SESSION AND RACES";
      break;
    }
    case 3:
      t.status = "JOINING ...";
      t.tip = "B: BACK TO THE MENU";
      break;
    case 4:
      t.status = "WAITING FOR THE HOST";
      t.tip = "THE HOST STARTS THE RACE";
      break;
    case 5:
      // A position of 0 or less means there is no place in the queue, so the session is being
      // looked for again; draw_lobby hides the queue position by the same test.
      t.status = mi.queue_pos <= 0 ? "LOOKING FOR THE SESSION AGAIN ..."
                 : mi.queue_open   ? "WAITING FOR A SEAT"
                                   : "WAITING FOR THE RACE TO END";
      t.tip = "YOU JOIN WHEN THIS RACE ENDS";
      break;
    case 6:
      t.status = "STARTING";
      break;
    default:
      break;
  }
  // A message from the service replaces the status of any state, while the hint and the tip stay
  // those of the state.
  if (const char* service = service_text(mi.service)) t.status = service;
  return t;
}

void draw_lobby(const ui_canvas* c) {
  const link_ui_info& mi = g_fe.mi;
  ui_gfx_base(c, 1);
  title_text(c, online() ? "ONLINE LOBBY" : "SYSTEM LINK LOBBY");
  const lobby_texts t = lobby_state_texts(mi);
  char line[96];
  std::snprintf(line, sizeof line, "SESSION  %s", mi.name[0] ? mi.name : "-");
  text(c, 0, k_label_x, 211, k_ui_left, k_full_shade, line);
  if (mi.size > 0) {
    std::snprintf(line, sizeof line, "PLAYERS %d OF %d", int(mi.count), int(mi.size));
    text(c, 0, k_label_x, 255, k_ui_left, k_full_shade, line);
  }
  if (mi.state == 5 && mi.queue_pos > 0) {
    std::snprintf(line, sizeof line, "QUEUE POSITION %d", int(mi.queue_pos));
    text(c, 0, k_value_x, 255, k_ui_right, k_full_shade, line);
  }
  // The status box and the member rows hang from this y. The relay line needs 44 more, so it moves
  // them all down together.
  int box = 297;
  if (online() && mi.hub_label[0]) {
    std::snprintf(line, sizeof line, "%s %.4s %dMS", mi.state == 1 ? "HOSTING ON" : "HOSTED ON", mi.hub_label,
                  int(std::clamp<int32_t>(mi.ping_ms, 0, 999)));
    text(c, 0, k_label_x, 299, k_ui_left, k_dim, line);
    box = 341;
  }
  bar_box(c, k_bar_x, box, k_bar_w, 60);
  centred(c, box + 14, k_full_shade, t.status);
  const int members = std::clamp<int>(mi.names_count, 0, 8);
  for (int i = 0; i < members; ++i) {
    // Eight rows, 44 apart, end with one at 735 when the box is at 341, which keeps them above the
    // message at 845.
    const int y = box + 86 + 44 * i;
    const bool away = mi.name_flags[i] != 0;
    text(c, 0, k_label_x, y, k_ui_left, away ? 140 : 230, mi.names[i]);
    // The first name is the host's, and it keeps that role even when flagged away; the flag then
    // shows in its shade alone.
    const char* role = i == 0 ? "HOST" : away ? "AWAY" : nullptr;
    if (role) text(c, 0, k_value_x, y, k_ui_right, k_dim, role);
  }
  if (mi.message[0]) centred(c, 845, k_full_shade, mi.message);
  centred(c, k_hint_y, k_dim, t.hint);
  draw_tip(c, t.tip);
}

// ---- the quick setup ----------------------------------------------------------------------

constexpr int k_qs_listen_fields = 345;
// Centred on 960, this spans 340 to 1580, inside the bar's 311 to 1610. qs_status tests the same
// limit as 1241 or more.
constexpr int k_qs_text_most = 1240;

// A result that says nothing was bound.

// The press-twice line split into at most three lines while too wide:
// first after the "," of ", OR ", then the first part at " -- ".
int qs_now_lines(const char* whole, char lines[3][128]) {
  std::snprintf(lines[0], 128, "%s", whole);
  int n = 1;
  if (ui_gfx_text_w(0, lines[0]) <= k_qs_text_most) return n;
  if (char* at = std::strstr(lines[0], ", OR ")) {
    // The tail is copied before the cut. at + 2 skips ", " so the second line begins with "OR",
    // and ending the first at at[1] keeps its comma.
    std::snprintf(lines[1], 128, "%s", at + 2);
    at[1] = 0;
    n = 2;
  }
  if (ui_gfx_text_w(0, lines[0]) <= k_qs_text_most) return n;
  if (char* at = std::strstr(lines[0], " -- ")) {
    // The "OR" line moves down to third place before its slot is reused, giving "NOW: X", "PRESS A
    // TWICE TO KEEP IT," and "OR ANOTHER BUTTON TWICE".
    if (n == 2) std::memcpy(lines[2], lines[1], 128);
    std::snprintf(lines[1], 128, "%s", at + 4);
    *at = 0;
    ++n;
  }
  return n;
}

void qs_status(const ui_canvas* c, const ui_setup& q, int r) {
  const char* det = q.qs_det;
  // A detected input reads as a device, ": " and a control. The parts go on two lines when too
  // wide, and the confirmation shows the control alone.
  const char* colon = std::strstr(det, ": ");
  switch (q.qs_state) {
    case 1:
      if (colon && ui_gfx_text_w(0, det) >= 1241) {
        char before[96];
        std::snprintf(before, sizeof before, "%.*s", int(colon - det), det);
        centred(c, 501, k_full_shade, before);
        centred(c, 513 + lh(0), k_full_shade, colon + 2);
      } else {
        centred(c, 521, k_full_shade, det);
      }
      break;
    case 2:
      centred(c, r + 181, k_full_shade, "NOTHING DETECTED");
      break;
    case 3:
      centred(c, 481, k_full_shade, colon ? colon + 2 : det);
      centred(c, 521, k_full_shade, "PRESS IT AGAIN TO CONFIRM");
      break;
    default:
      centred(c, r + 181, k_dim, "WAITING FOR INPUT");
      break;
  }
  // States 0 and 3 are the ones that listen, so they show the time left. After 100 of the 345
  // fields, 245 remain and the bar fills 245 * 800 / 345 = 568.
  if (q.qs_state == 0 || q.qs_state == 3) {
    const int64_t left = int64_t(k_qs_listen_fields) - int64_t(fe_now() - q.qs_at);
    progress_bar(c, 560, 641, 800, int(std::clamp<int64_t>(left, 0, k_qs_listen_fields)), k_qs_listen_fields);
  }
}

void draw_qs_step(const ui_canvas* c, const ui_setup& q) {
  // The clamp keeps the table lookup in range whatever the step counter holds.
  const int step = std::clamp(q.qs_step, 0, k_qs_steps - 1);
  const qs_step_row& s = k_qs_table[step];
  const char* hint = "START SKIP   B PREVIOUS STEP";
  const char* tip = q.qs_dup ? "THAT IS A: PRESS ANOTHER BUTTON" : s.tip;
  if (q.qs_state == 1) {
    hint = "A OR START ACCEPT   LEFT RETRY   B PREVIOUS STEP";
    // The short wording is for fonts in which the full hint would be 1281 wide or more.
    if (ui_gfx_text_w(0, hint) >= 1281) hint = "A START OK  LEFT RETRY  B PREV STEP";
    tip = "A OR START TAKES IT, LEFT LISTENS AGAIN";
  } else if (q.qs_state == 2) {
    hint = "A RETRY   START SKIP   B PREVIOUS STEP";
    tip = "NOTHING MOVED IN 6 SECONDS";
  } else if (q.qs_state == 3) {
    hint = "PRESS IT AGAIN   LEFT RETRY   B PREVIOUS STEP";
    tip = "THE SAME BUTTON TWICE IN 6 SECONDS";
  }
  if (q.qs_note[0]) centred(c, 291, k_full_shade, q.qs_note);
  char line[160];
  std::snprintf(line, sizeof line, "STEP %d OF %d%s", step + 1, k_qs_steps, s.optional ? "   OPTIONAL" : "");
  centred(c, 241, k_dim, line);
  centred(c, 361, k_full_shade, s.prompt);
  int r = 340;
  if (s.twice) {
    const char button = step == 0 ? 'A' : 'B';
    // The current binding is cut to 47 characters, which keeps the longest line at 105, within the
    // 128 that qs_now_lines copies.
    if (q.qs_now[0])
      std::snprintf(line, sizeof line, "NOW: %.47s -- PRESS %c TWICE TO KEEP IT, OR ANOTHER BUTTON TWICE", q.qs_now, button);
    else
      std::snprintf(line, sizeof line, "NOW: NONE -- PRESS THE BUTTON YOU WANT AS %c TWICE", button);
    char lines[3][128];
    const int n = qs_now_lines(line, lines);
    for (int i = 0; i < n; ++i) centred(c, 403 + i * (lh(0) + 14), 220, lines[i]);
    // The status at r + 181 moves down with a tall block so that it stays 8 below it. A block of
    // 132 ends at 403 + 132 = 535 and r = 362 puts the status at 543; below 110 the default of 521
    // is already far enough.
    if (n * (lh(0) + 14) >= 110) r = n * (lh(0) + 14) + 230;
  }
  qs_status(c, q, r);
  centred(c, k_hint_y, k_dim, hint);
  draw_tip(c, tip);
}

// A result cut before its ": " until it fits 800 wide.
void qs_result_text(const char* result, char* out, size_t size) {
  std::snprintf(out, size, "%s", result);
  const char* colon = std::strstr(result, ": ");
  if (!colon || ui_gfx_text_w(0, out) <= 800) return;
  // The device's name loses a character at a time while the control after ": " stays whole, as in
  // "LONG DEV..: BUTTON 3". If even an empty name is too wide, that last attempt is kept.
  for (int keep = int(colon - result); keep >= 0; --keep) {
    std::snprintf(out, size, "%.*s..%s", keep, result, colon);
    if (ui_gfx_text_w(0, out) <= 800) return;
  }
}

// q is not const because the layout sets qs_max, the scroll limit, which depends on the line
// height and on whether the note about A and B is shown.
void draw_qs_results(const ui_canvas* c, ui_setup& q) {
  const int line_h = lh(0) + 10;
  bar_box(c, k_bar_x, 189, k_bar_w, line_h);
  centred(c, 194, k_full_shade, q.qs_saved > 0 ? "SAVED TO VORNRACE.INI" : "NOTHING WAS SAVED");
  int y = 205 + lh(0);
  if (qs_result_missing(q.qs_res[0]) && qs_result_missing(q.qs_res[1])) {
    centred(c, y, k_dim, "A AND B NOT SET:");
    centred(c, y + lh(0) + 6, k_dim, "THE WHEEL USES START AS A");
    y += 2 * lh(0) + 18;
  }
  // The rows that fit below the header set how far the view scrolls.
  q.qs_max = std::max(0, k_qs_steps - (895 - y) / line_h);
  char shown[128];
  // Rows stop at 895, the same edge used for qs_max, so the furthest scroll position shows the
  // last step. With y at 250 and lines of 50, 12 rows fit.
  for (int i = std::clamp(q.qs_scroll, 0, k_qs_steps - 1); i < k_qs_steps && y + line_h <= 895; ++i, y += line_h) {
    const int shade = qs_result_missing(q.qs_res[i]) ? 120 : k_full_shade;
    text(c, 0, k_label_x, y, k_ui_left, shade, k_qs_table[i].label);
    qs_result_text(q.qs_res[i], shown, sizeof shown);
    text(c, 0, k_value_x, y, k_ui_right, shade, shown);
  }
  centred(c, k_hint_y, k_dim, "UP DOWN SCROLL   A DONE   B PREVIOUS STEP");
  draw_tip(c, "UP AND DOWN SHOW THE OTHER STEPS");
}

void draw_qs(const ui_canvas* c) {
  ui_gfx_base(c, 1);
  title_text(c, "QUICK SETUP");
  if (g_setup.qs_done)
    draw_qs_results(c, g_setup);
  else
    draw_qs_step(c, g_setup);
}

// ---- the online records ------------------------------------------------------------------


void draw_records(const ui_canvas* c) {
  const ui_setup& r = g_setup;
  ui_gfx_base(c, 1);
  title_text(c, "RECORDS");
  char line[96];
  std::snprintf(line, sizeof line, "< %s >", k_rec_course_name[k_rec_course_order[std::clamp(r.rec_ci, 0, k_rec_courses - 1)]]);
  centred(c, 205, k_full_shade, line);
  const char* mode = records_mode_label(r.rec_mode);
  // Board 0 is the global one and boards count from 1, hence the - 1 in the lookup. The reported
  // count is held to what the array can store.
  const bool board = r.rec_board > 0 && r.rec_board <= std::min(r.rec_nboards, k_rec_boards_most);
  std::snprintf(line, sizeof line, "%s  /  %.4s%s", mode ? mode : "", board ? r.rec_boards[r.rec_board - 1] : "GLOBAL",
                board ? " BOARD" : "");
  centred(c, 217 + lh(0), k_dim, line);
  const int rows = std::clamp<int>(r.rec.rows_filled, 0, k_rec_rows);
  // State 0 is waiting, a negative state is a failure with its message, and a positive one has an
  // answer. The rows below are drawn for a positive state alone, so old rows never show behind a
  // message.
  if (r.rec_state == 0)
    centred(c, 541, k_full_shade, "CONTACTING THE ONLINE SERVICE");
  else if (r.rec_state < 0)
    centred(c, 541, k_full_shade, r.rec.message);
  else if (rows == 0)
    centred(c, 541, k_full_shade, "NO TIMES ON THIS BOARD YET");
  for (int i = 0; r.rec_state > 0 && i < rows; ++i) {
    const link_records_row& row = r.rec.rows[i];
    const int y = 299 + 72 * i;
    std::snprintf(line, sizeof line, "%d", int(row.place));
    text(c, 0, k_label_x, y, k_ui_left, k_full_shade, line);
    std::snprintf(line, sizeof line, "%.16s", row.name);
    text(c, 0, 471, y, k_ui_left, k_full_shade, line);
    const char* car = records_car_name(row.car);
    if (*car) text(c, 0, 471, y + lh(0) + 2, k_ui_left, k_car_shade, car);
    record_time_text(row.race_fields, row.fraction, line, sizeof line);
    text(c, 0, k_value_x, y, k_ui_right, k_full_shade, line);
  }
  centred(c, k_hint_y, k_dim, k_pages_table[k_pg_records].hint);
  draw_tip(c, "ONLINE RACES OF 2 PLAYERS OR MORE, THE OPTIONS AS THE ARCADE'S");
}

// ---- the pages' extras ---------------------------------------------------------------------

void page_extras(const ui_canvas* c, int page) {
  char line[64];
  switch (page) {
    case k_pg_main: {
      capitals(line, sizeof line, k_link_program_version, 24);
      text(c, 0, k_value_x, k_hint_y, k_ui_right, 150, line);
      break;
    }
    case k_pg_nosess:
      centred(c, 421, k_full_shade, "NO CURRENT SESSIONS");
      break;
    case k_pg_mpmsg:
      centred(c, 421, k_full_shade, g_fe.mp_err);
      break;
    case k_pg_reset:
      if (!g_fe.reset_done) {
        centred(c, 421, k_full_shade, "REMOVE EVERY BOUND WHEEL CONTROL?");
        break;
      }
      centred(c, 421, k_full_shade, g_setup.reset_msg);
      centred(c, 481, k_dim, "THE BUILT-IN LAYOUT IS LIVE: A OR B TO CLOSE");
      break;
    default:
      break;
  }
}

void draw_menu(const ui_canvas* c) {
  // An open update dialog replaces the page, whichever is on top. The four pages in the switch
  // compose their whole picture themselves; the others come from the table.
  if (g_fe.upd != k_ud_closed) {
    draw_update(c, 1);
    return;
  }
  const int page = page_top();
  switch (page) {
    case k_pg_browser:
      draw_browser(c);
      return;
    case k_pg_lobby:
      draw_lobby(c);
      return;
    case k_pg_records:
      draw_records(c);
      return;
    case k_pg_qs:
      draw_qs(c);
      return;
    default:
      break;
  }
  // The host page serves both kinds of session, so its title depends on mp_online; null keeps the
  // table's title.
  const char* title = page == k_pg_host ? (g_fe.mp_online ? "ONLINE HOST" : "SYSTEM LINK HOST") : nullptr;
  draw_page(c, k_pages_table[page], page, title, g_fe.sel[page], 1);
  page_extras(c, page);
}

void clear(const ui_canvas* c, uint32_t colour) {
  // The pixels are taken as packed rows without padding between them, and the size is multiplied
  // as size_t.
  std::fill(c->pixels, c->pixels + size_t(c->width) * size_t(c->height), colour);
}

// The waiting pictures: the background, the content window and two lines.
void draw_wait(const ui_canvas* c, const char* first) {
  clear(c, 0xFF000000);
  ui_gfx_piece(c, k_ui_background, 0);
  ui_gfx_piece(c, k_ui_content_window, 0);
  centred(c, 533 - lh(0), k_full_shade, first);
  centred(c, 549, k_full_shade, "PLEASE WAIT");
}

void draw_pause(const ui_canvas* c) {
  const ui_env& e = env();
  // Without the piece nothing is drawn, and the overlay stays as clear as compose_overlay left it.
  if (!e.gfx_have(k_pause_piece)) return;
  ui_gfx_piece(c, k_pause_piece, 0);
  int x = 0, y = 0, w = 0, h = 0;
  e.gfx_piece_rect(k_pause_piece, &x, &y, &w, &h);
  // Two rows, 64 apart, are centred in the piece as a block of 128. A piece at y 400 and 300 tall
  // puts them at 486 and 550.
  const int first = y + (h - 128) / 2;
  for (int i = 0; i < 2; ++i) {
    const int row = first + 64 * i;
    if (i == g_fe.pause_sel) bar_box(c, x, row, w, 60);
    text(c, 0, x + w / 2, row + (60 - lh(0)) / 2, k_ui_centre, k_full_shade, k_pause_rows[i].label);
  }
}

// ---- the buffers ----------------------------------------------------------------------------

struct picture {
  ui_pixels pixels;
  int w = 0, h = 0;
  uint64_t at = 0;  // the field it was composed in
  int scrolling = 0;
};
picture g_buf, g_obuf;

// The picture of that size, composed again when its size changed, it is
// dirty, or its tip scrolls and two fields have passed; null when there is
// no memory for it.
uint32_t* picture_for(picture* p, int* dirty, int w, int h, void (*draw)(const ui_canvas*)) {
  // A new size needs a new buffer, so pointers handed out earlier for this picture end here. On
  // failure the size is kept at 0, and the next call tries again.
  if (!p->pixels || p->w != w || p->h != h) {
    p->pixels = ui_pixels_alloc(w, h);
    p->w = p->pixels ? w : 0;
    p->h = p->pixels ? h : 0;
    if (!p->pixels) return nullptr;
    *dirty = 1;
  }
  const uint64_t now = fe_now();
  // Two fields between pictures of a scrolling tip halve the work; tip_x goes by the clock, so its
  // speed is unaffected.
  if (p->scrolling && now - p->at >= 2) *dirty = 1;
  if (*dirty) {
    const ui_canvas canvas{p->pixels.get(), w, h};
    // draw_tip sets this flag but never clears it, so it is cleared before each composition;
    // otherwise a picture whose tip now fits would be composed for ever.
    g_tip.scrolling = 0;
    ui_gfx_begin(&canvas);
    draw(&canvas);
    p->scrolling = g_tip.scrolling;
    p->at = now;
    *dirty = 0;
    // Both pictures raise the same generation, so composing either one changes the number the
    // renderer compares.
    ++g_fe.gen;
  }
  return p->pixels.get();
}

bool dialog_open() { return g_fe.quit || g_fe.pause || g_fe.upd != k_ud_closed; }

}  // namespace

int tip_x(int width, uint64_t t) {
  // A tip that fits is centred. A wider one rests for 115 fields at x 40, moves left 3 a field,
  // rests 115 more with its end at 1880, and starts over.
  if (width <= 1840) return 960 - width / 2;
  // The number of moving fields. A width of 2000 gives 54, so a round lasts 284 fields; the last
  // moving field puts x at -119 and the rest holds it at -120.
  const int k = (width - 1838) / 3;
  t %= uint64_t(k + 230);
  if (t < 115) return 40;
  // 385 is 40 + 3 * 115, so the movement starts from exactly 40 at t = 115.
  if (t < uint64_t(115 + k)) return 385 - 3 * int(t);
  return 1880 - width;
}

void record_time_text(uint32_t fields, uint32_t fraction, char* out, size_t size) {
  // Rounded to hundredths before the split, so 59.999 shows as the next
  // minute rather than as 60 seconds.
  const double seconds = (double(fields) + double(fraction & 0xFFFF) / 65536.0) * 0.017384;
  // fields counts units of 0.017384 seconds, and the low 16 bits of fraction are a part of one.
  // 3600 fields make 62.5824 seconds, so 6258 hundredths, shown as 1'02"58.
  const int64_t hundredths = std::llround(seconds * 100.0);
  std::snprintf(out, size, "%d'%02d\"%02d", int(hundredths / 6000), int(hundredths / 100 % 60),
                int(hundredths % 100));
}

void compose(const ui_canvas* c) {
  // The quit question comes before the phase, so it replaces the menu, the waiting pictures and
  // the splash alike.
  if (g_fe.quit) {
    draw_page(c, k_quit_page, -1, nullptr, g_fe.quit_sel, 1);
    return;
  }
  switch (g_fe.phase) {
    case k_fe_menu:
    case k_fe_handoff:
      draw_menu(c);
      break;
    case k_fe_restart:
      draw_wait(c, "APPLYING NEW SETTINGS,");
      break;
    case k_fe_mpwait:
      draw_wait(c, g_fe.mp_mode ? "CONNECTING," : "LEAVING THE SESSION,");
      break;
    case k_fe_splash:
      clear(c, 0xFF000000);
      ui_gfx_piece(c, k_ui_disclaimer, 0);
      break;
    default:
      clear(c, 0xFF000000);
      break;
  }
}

void compose_overlay(const ui_canvas* c) {
  // Cleared to fully transparent, so the game shows wherever the dialog does not draw. The order
  // below, quit, update, pause, decides which shows when several are open.
  clear(c, 0);
  if (g_fe.quit)
    draw_page(c, k_quit_page, -1, nullptr, g_fe.quit_sel, 0);
  else if (g_fe.upd != k_ud_closed)
    draw_update(c, 0);
  else if (g_fe.pause)
    draw_pause(c);
}

void compose_reset() {
  // Dropping the pictures releases their buffers, so pointers from ui_frame or ui_overlay must not
  // be used after this. The next request allocates again and marks itself dirty.
  g_buf = picture{};
  g_obuf = picture{};
  g_tip = tip_clock{};
}

uint32_t* ui_frame(int width, int height) {
  // Needs the front end to be covering the screen, while ui_overlay needs it not to be, so a
  // presenter can ask for both and gets one at most. The buffer stays owned here.
  if (!ui_covering() || width <= 0 || height <= 0) return nullptr;
  return picture_for(&g_buf, &g_fe.dirty, width, height, compose);
}

uint32_t* ui_overlay(int width, int height) {
  // With no dialog open there is no overlay, and null saves the presenter from blending an empty
  // picture.
  if (!ui_enabled() || ui_covering() || !dialog_open() || width <= 0 || height <= 0) return nullptr;
  return picture_for(&g_obuf, &g_fe.odirty, width, height, compose_overlay);
}

// An unchanged number means that neither picture was composed since, so an earlier upload still
// holds.
int ui_frame_gen() { return g_fe.gen; }
