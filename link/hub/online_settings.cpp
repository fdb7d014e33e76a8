// The online settings: the compiled record, online.ini and the two switches,
// the hex key rule and the key's fingerprint.
#include "link/hub/online_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "link/hub/sha256.h"
#include "runtime/core/log.h"
#include "runtime/core/switches.h"

namespace {

// The settings file's folder, as start-up handed it over.
std::string g_settings_dir;

constexpr size_t k_line_most = 299;  // characters of an online.ini line
constexpr size_t k_host_text_most = 159;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_space(char c) { return is_blank(c) || c == '\r' || c == '\n'; }

// Cuts trailing blanks, tabs and line ends in place.
void cut_trailing(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && is_line_space(text[n - 1])) text[--n] = '\0';
}
char* skip_blanks(char* text) {
  while (is_blank(*text)) ++text;
  return text;
}

// A port: only decimal digits, 1 to 65535.
bool parse_port(const char* text, int32_t* port) {
  if (!*text) return false;
  int32_t value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
    if (value > 65535) return false;
  }
  if (value < 1) return false;
  *port = value;
  return true;
}

// One line of the file, its line end dropped: false at the file's end. The
// first 299 characters are kept; *overlong says that more stood on it (a
// last carriage return aside), so that the tail of a long line is never
// read as a line of its own.
bool read_line(FILE* file, char (&line)[k_line_most + 1], bool* overlong) {
  size_t n = 0, beyond = 0;
  int c = 0;
  bool any = false;
  while ((c = std::fgetc(file)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (n < k_line_most)
      line[n++] = char(c);
    else if (c != '\r')
      ++beyond;
  }
  line[n] = '\0';
  *overlong = beyond > 0;
  return any;
}

struct sources {
  const char* host = "compiled";
  const char* key = "compiled";
  bool key_ok = false;
};

// One "key = value" line of online.ini, trimmed.
void apply_line(online_settings_record* r, sources* from, char* line, int number) {
  char* text = skip_blanks(line);
  cut_trailing(text);
  if (!*text || *text == '#' || *text == ';' || *text == '[') return;
  char* equals = std::strchr(text, '=');
  if (!equals) return;
  *equals = '\0';
  char* key = text;
  char* value = skip_blanks(equals + 1);
  size_t key_n = std::strlen(key);
  while (key_n > 0 && is_blank(key[key_n - 1])) key[--key_n] = '\0';
  cut_trailing(value);
  if (!*value) return;
  if (std::strcmp(key, "hub_host") == 0) {
    host_port(r, value);
    from->host = "online.ini";
  } else if (std::strcmp(key, "hub_port") == 0) {
    if (!parse_port(value, &r->port))
      kt_log_write("[link] online.ini: line %d: hub_port is not a port from 1 to 65535: ignored\n", number);
  } else if (std::strcmp(key, "hub_key") == 0) {
    uint8_t parsed[k_online_key_size];
    if (online_key_parse(value, parsed)) {
      std::memcpy(r->key, parsed, sizeof parsed);
      from->key = "online.ini";
      from->key_ok = true;
    } else {
      kt_log_write("[link] online.ini: hub_key is not 64 hex digits: ignored\n");
    }
  }
}

std::string ini_path(const char* directory) {
  std::string dir = directory ? directory : "";
  if (dir.empty()) return "online.ini";
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir + "online.ini";
}

// Reads online.ini when it is there; a file that is there but cannot be
// read says so and changes nothing more than its lines read so far did.
void read_ini(online_settings_record* r, sources* from, const char* directory) {
  const std::string path = ini_path(directory);
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) {
    if (errno != ENOENT) kt_log_write("[link] online.ini: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return;
  }
  char line[k_line_most + 1];
  bool overlong = false;
  for (int number = 1; read_line(file, line, &overlong); ++number) {
    if (overlong)
      kt_log_write("[link] online.ini: line %d is longer than %zu characters: ignored\n", number, k_line_most);
    else
      apply_line(r, from, line, number);
  }
  if (std::ferror(file)) kt_log_write("[link] online.ini: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
  std::fclose(file);
}

void set_status(online_settings_record* r, const char* text) {
  std::snprintf(r->status, sizeof r->status, "%s", text);
}

}  // namespace

int online_key_parse(const char* text, uint8_t key[k_online_key_size]) {
  if (!text) return 0;
  size_t bytes = 0;
  int high = -1;
  for (const char* c = text; *c; ++c) {
    if (is_line_space(*c) || *c == ':') continue;
    int digit = *c >= '0' && *c <= '9'   ? *c - '0'
                : *c >= 'a' && *c <= 'f' ? *c - 'a' + 10
                : *c >= 'A' && *c <= 'F' ? *c - 'A' + 10
                                         : -1;
    if (digit < 0) return 0;
    if (high < 0) {
      if (bytes == k_online_key_size) return 0;
      high = digit;
    } else {
      key[bytes++] = uint8_t(high << 4 | digit);
      high = -1;
    }
  }
  return bytes == k_online_key_size && high < 0;
}

uint32_t online_key_fingerprint(const uint8_t key[k_online_key_size]) {
  uint8_t digest[k_sha256_size];
  sha256({key, k_online_key_size}, digest);
  return uint32_t(digest[0]) << 24 | uint32_t(digest[1]) << 16 | uint32_t(digest[2]) << 8 | digest[3];
}

void host_port(online_settings_record* record, const char* text) {
  char copy[k_host_text_most + 1];
  std::snprintf(copy, sizeof copy, "%s", text ? text : "");
  if (char* colon = std::strrchr(copy, ':')) {
    *colon = '\0';
    char* number = colon + 1;
    cut_trailing(number);
    (void)parse_port(number, &record->port);
  }
  char* host = skip_blanks(copy);
  cut_trailing(host);
  std::snprintf(record->host, sizeof record->host, "%.*s", int(sizeof record->host - 1), host);
}

int online_settings_from(online_settings_record* record, const char* directory, const online_cfg& compiled) {
  online_settings_record& r = *record;
  r = online_settings_record{};
  r.port = compiled.port ? compiled.port : 17266;
  std::snprintf(r.host, sizeof r.host, "%s", compiled.host ? compiled.host : "");
  sources from;
  from.key_ok = online_key_parse(compiled.key_hex, r.key) == 1;
  if (!from.key_ok) std::memset(r.key, 0, sizeof r.key);
  if (compiled.use_settings) {
    read_ini(&r, &from, directory);
    if (const char* hub = kt_switch_text(kt_sw::KT_LINK_HUB)) {
      host_port(&r, hub);
      from.host = "KT_LINK_HUB";
    }
    uint8_t parsed[k_online_key_size];
    if (online_key_parse(kt_switch_text(kt_sw::KT_LINK_HUB_KEY), parsed)) {
      std::memcpy(r.key, parsed, sizeof parsed);
      from.key = "KT_LINK_HUB_KEY";
      from.key_ok = true;
    }
  }
  std::snprintf(r.source, sizeof r.source, "host from %s, key from %s (%s)", from.host, from.key,
                compiled.label ? compiled.label : "?");
  if (!r.host[0] || !from.key_ok) {
    set_status(&r, compiled.use_settings ? "ONLINE NOT CONFIGURED (ONLINE.INI)" : "ONLINE NOT AVAILABLE IN THIS BUILD");
    return 0;
  }
  r.key_fingerprint = online_key_fingerprint(r.key);
  r.configured = 1;
  return 1;
}

int online_settings(online_settings_record* record, const char* directory) {
  return online_settings_from(record, directory, *online_cfg_get());
}

// ---- the settings file's folder ----------------------------------------------------

void online_dir_of(const char* path, char* out, size_t capacity) {
  if (!out || capacity == 0) return;
  out[0] = '\0';
  if (!path) return;
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  const char* last = !slash ? back : !back ? slash : slash > back ? slash : back;
  if (!last) return;
  // A file in the root keeps the root, not the current folder.
  size_t n = last == path ? 1 : size_t(last - path);
  std::snprintf(out, capacity, "%.*s", int(n), path);
}

void online_settings_file(const char* path) {
  std::string p = path ? path : "";
  std::string dir(p.size() + 1, '\0');
  online_dir_of(p.c_str(), dir.data(), dir.size());
  g_settings_dir = dir.c_str();
}

const char* online_settings_dir() { return g_settings_dir.c_str(); }
