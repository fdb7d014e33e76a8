// The update server's files, read by the rules of the update check and
// installer.
#include "menus/update/update_parse.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "menus/update/update_sha1.h"

namespace {

// The carriage return counts as a blank, so files with CRLF line ends give the same tokens.
bool token_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes of a UTF-8 byte-order mark, skipped one by one before a token.
bool bom_byte(char c) {
  // Where plain char is signed, the byte 0xEF would be negative and match none of the three
  // values.
  const unsigned char u = static_cast<unsigned char>(c);
  return u == 0xEF || u == 0xBB || u == 0xBF;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool starts_with(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && text.substr(0, head.size()) == head;
}

// Decimal digits from *p, saturating at INT32_MAX.
int32_t read_number(const char** p) {
  // 64 bits leave room for INT32_MAX * 10 + 9 before the clamp, so a long run of digits cannot
  // overflow.
  int64_t value = 0;
  while (**p >= '0' && **p <= '9') {
    value = value * 10 + (**p - '0');
    if (value > INT32_MAX) value = INT32_MAX;
    (*p)++;
  }
  return int32_t(value);
}

struct version_parts {
  // The letter is 0 when there is none, then 1 for a to 26 for z, so 1.2.3 comes before 1.2.3a.
  int32_t part[4] = {0, 0, 0, 0};  // major, minor, patch, letter
};

// Reads as far as the text makes sense and leaves the rest 0: "v0.0.15b" gives 0, 0, 15, 2 and
// "1.2" gives 1, 2, 0, 0. Null gives four zeros. Strict checking is upd_version_valid's work.
version_parts read_version(const char* text) {
  version_parts v;
  if (!text) return v;
  const char* p = text;
  while (*p == ' ' || *p == '\t') p++;
  if (*p == 'v' || *p == 'V') p++;
  for (int k = 0; k < 3; k++) {
    v.part[k] = read_number(&p);
    if (k == 2) {
      if (std::isalpha(static_cast<unsigned char>(*p))) v.part[3] = std::tolower(static_cast<unsigned char>(*p)) - 'a' + 1;
    } else if (*p == '.') {
      p++;
    } else {
      break;
    }
  }
  return v;
}

// Keeps empty parts, so "a//b" gives "a", "" and "b", and even an empty path gives one part;
// upd_listed_path_refusal relies on that for parts.back(). The views point into the caller's text.
std::vector<std::string_view> split_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  for (;;) {
    const size_t slash = path.find('/', at);
    parts.push_back(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) return parts;
    at = slash + 1;
  }
}

// The names Windows keeps for its devices, whatever follows a full stop.
bool device_name(std::string_view part) {
  // Cut at the first full stop, so "con.tar.gz" is tested as "con".
  const std::string stem = lower(part.substr(0, part.find('.')));
  static const char* const k_devices[] = {"con", "prn", "aux", "nul"};
  for (const char* d : k_devices) {
    if (stem == d) return true;
  }
  return stem.size() == 4 && (starts_with(stem, "com") || starts_with(stem, "lpt")) && stem[3] >= '1' && stem[3] <= '9';
}

// The user's own files beside the program, with the copies and temporary
// files made of them ("vornrace.nv.bad", "vornrace.ini.tmp-XXXXXX").
bool user_file(std::string_view name) {
  const std::string n = lower(name);
  static const char* const k_user_files[] = {"vornrace.ini", "vornrace.nv", "online.ini", "wheel_log.txt"};
  for (const char* u : k_user_files) {
    // The full stop after the name matters: "vornrace.ini.bak" is refused, "vornrace.initial" is
    // not.
    if (n == u || starts_with(n, std::string(u) + ".")) return true;
  }
  return ends_with(n, ".kts");  // save states, "<stem>.<slot>.kts"
}

// The lines of a text, without their newlines.
std::vector<std::string_view> lines_of(std::string_view text) {
  // A newline at the end adds no empty last line, while blank lines in between are kept. The views
  // last only as long as the text.
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return lines;
}

std::string shown(const std::string& path) { return path.substr(0, k_upd_shown_path_max); }

}  // namespace

upd_token upd_first_token(std::string_view text, size_t max) {
  upd_token token;
  size_t at = 0;
  while (at < text.size() && (token_space(text[at]) || bom_byte(text[at]))) at++;
  size_t end = at;
  while (end < text.size() && !token_space(text[end])) end++;
  // A token longer than max is shortened and marked; a caller that needs the whole token must look
  // at cut.
  token.cut = end - at > max;
  token.text = std::string(text.substr(at, token.cut ? max : end - at));
  return token;
}

// Stricter than read_version: three numbers are required, and at most one lower-case letter may
// follow. "v1.2.3b" passes; "1.2", "1.2.3B" and "1.2.3 " do not.
int upd_version_valid(const char* text) {
  if (!text) return 0;
  const char* p = text;
  if (*p == 'v' || *p == 'V') p++;
  for (int k = 0; k < 3; k++) {
    if (*p < '0' || *p > '9') return 0;
    while (*p >= '0' && *p <= '9') p++;
    if (k < 2) {
      if (*p != '.') return 0;
      p++;
    }
  }
  if (*p >= 'a' && *p <= 'z') p++;
  return *p == '\0' ? 1 : 0;
}

int upd_version_is_newer(const char* ours, const char* theirs) {
  const version_parts a = read_version(ours);
  const version_parts b = read_version(theirs);
  for (int k = 0; k < 4; k++) {
    if (b.part[k] != a.part[k]) return b.part[k] > a.part[k] ? 1 : 0;
  }
  return 0;
}

int upd_path_ok(const char* path) {
  if (!path) return 0;
  const std::string_view p(path);
  if (p.empty() || p.size() > k_upd_path_max || p.front() == '/' || p.back() == '/') return 0;
  for (char c : p) {
    const bool allowed = std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '-' || c == '.' || c == '/' ||
                         c == '_';
    // isalnum follows the locale; the second test keeps paths to ASCII whatever it says.
    if (!allowed || static_cast<unsigned char>(c) >= 0x80) return 0;
  }
  for (std::string_view part : split_parts(p)) {
    // Without "..", a path joined to the install folder cannot climb out of it by name.
    if (part.empty() || part == "." || part == "..") return 0;
  }
  return 1;
}

// Null means the path may be installed. Folder names are held to the same rules as the file name,
// except for the user's files, where only the last part counts.
const char* upd_listed_path_refusal(const char* path) {
  const std::vector<std::string_view> parts = split_parts(path ? path : "");
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    // Windows drops such endings, so "vornrace.ini." would name the user's vornrace.ini and slip
    // past user_file.
    if (part.back() == '.' || part.back() == ' ') return "a name ending in a full stop or a blank";
    if (device_name(part)) return "a device name";
    const std::string n = lower(part);
    // The installer adds ".new" and ".old" to listed paths, so a listed "a.new" would collide with
    // the download of "a".
    if (ends_with(n, ".new") || ends_with(n, ".old") || ends_with(n, ".tmp") || ends_with(n, "update_old.txt")) {
      return "a name the update keeps for its own files";
    }
  }
  if (user_file(parts.back())) return "one of the user's own files";
  return nullptr;
}

upd_file_list upd_manifest_parse(std::string_view text) {
  upd_file_list list;
  std::unordered_set<std::string> seen;  // the paths so far, lower case
  for (std::string_view line : lines_of(text)) {
    const upd_token token = upd_first_token(line, k_upd_list_token_max);
    if (token.text.empty() || token.text[0] == '#') continue;
    // Three outcomes: null accepts the path, an empty string refuses it without a reason, and
    // other text is the reason shown.
    const char* why = upd_path_ok(token.text.c_str()) && !token.cut ? upd_listed_path_refusal(token.text.c_str())
                                                                     : "";
    if (why) {
      list.fault = upd_list_fault::refused_path;
      list.detail = "manifest.txt: refused path \"" + shown(token.text) + "\"" + (*why ? std::string(" (") + why + ")" : "");
      return list;
    }
    if (list.paths.size() == k_upd_files_max) {
      list.fault = upd_list_fault::too_many;
      list.detail = "manifest.txt: more than " + std::to_string(k_upd_files_max) + " files";
      return list;
    }
    // Compared in lower case because "Data/a" and "data/A" are one file where the file system
    // ignores case. The list keeps the spelling as given.
    if (!seen.insert(lower(token.text)).second) {
      list.fault = upd_list_fault::listed_twice;
      list.detail = "manifest.txt lists \"" + shown(token.text) + "\" twice";
      return list;
    }
    list.paths.push_back(token.text);
  }
  if (list.paths.empty()) {
    list.fault = upd_list_fault::empty;
    list.detail = "manifest.txt is empty";
  }
  return list;
}

// The digests come out in the order of paths, and the installer pairs the two lists by index.
// Entries for paths not asked for are ignored, even conflicting ones.
upd_digest_list upd_hashes_assign(std::string_view hashes, const std::vector<std::string>& paths) {
  upd_digest_list out;
  std::unordered_map<std::string, std::string> digest_of;
  std::unordered_set<std::string> conflicting;
  for (std::string_view line : lines_of(hashes)) {
    const size_t bar = line.find('|');
    if (bar == std::string_view::npos) continue;
    const upd_token path = upd_first_token(line.substr(0, bar), k_upd_list_token_max);
    const upd_token digest = upd_first_token(line.substr(bar + 1), k_upd_digest_token_max);
    // A malformed line is skipped, not reported; if its path is needed and has no other line, it
    // turns up below as missing.
    if (path.text.empty() || digest.text.size() != k_upd_sha1_hex_digits) continue;
    const std::string d = lower(digest.text);
    // emplace keeps the first digest, so a repeated line does no harm unless its digest differs.
    auto [it, added] = digest_of.emplace(path.text, d);
    if (!added && it->second != d) conflicting.insert(path.text);
  }
  for (const std::string& path : paths) {
    if (conflicting.count(path)) {
      out.fault = upd_digest_fault::conflict;
      out.detail = "hashes.txt gives " + path + " two different SHA-1s";
      return out;
    }
    auto it = digest_of.find(path);
    if (it == digest_of.end()) {
      out.fault = upd_digest_fault::missing;
      out.detail = "hashes.txt has no SHA-1 for " + path;
      return out;
    }
    out.digests.push_back(it->second);
  }
  return out;
}

// Each file is preceded by its name and byte count: "1.2.3\n" becomes "version.txt 6\n1.2.3\n".
// The counts fix where each file ends, so bytes cannot move between files and leave the message
// the same. The signer must build exactly these bytes, so a change of order or format makes
// existing signatures fail.
std::string upd_signed_message(std::string_view version_txt, std::string_view manifest_txt,
                               std::string_view hashes_txt) {
  std::string message;
  const std::pair<const char*, std::string_view> files[] = {
      {"version.txt", version_txt}, {"manifest.txt", manifest_txt}, {"hashes.txt", hashes_txt}};
  for (const auto& [name, bytes] : files) {
    message += std::string(name) + " " + std::to_string(bytes.size()) + "\n";
    message.append(bytes.data(), bytes.size());
  }
  return message;
}

// Needs exactly 2 * n digits of either case: "0aFF" with n = 2 gives 0x0A, 0xFF. After a bad
// digit, out may already be partly written, so it is usable only on true.
bool upd_hex_bytes(std::string_view text, uint8_t* out, size_t n) {
  if (text.size() != 2 * n) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < n; i++) {
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = uint8_t(hi << 4 | lo);
  }
  return true;
}
