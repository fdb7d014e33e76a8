// The update server's text files read by pure functions: the first token of
// a text, the version rules, the path rules, the file list ("manifest.txt"),
// the digests ("hashes.txt"), and the message that "hashes.txt.sig" signs.
// Nothing here touches the network or the disk.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The version this build is.
constexpr char k_upd_our_version[] = "v0.0.15";

constexpr size_t k_upd_version_max = 23;         // characters of a version token
constexpr size_t k_upd_list_token_max = 399;     // characters of a manifest line's token
constexpr size_t k_upd_digest_token_max = 63;    // characters of a digest token
constexpr size_t k_upd_path_max = 200;           // characters of a listed path
constexpr size_t k_upd_files_max = 256;          // paths of one file list
constexpr size_t k_upd_shown_path_max = 80;      // characters of a refused path in a message

// The first token of text: leading blanks, tabs, newlines, carriage returns
// and the bytes of a UTF-8 byte-order mark skipped, ending at a blank, tab,
// newline, carriage return or the end. At most max characters are kept;
// cut tells that the token went on past them.
struct upd_token {
  std::string text;
  bool cut = false;
};
upd_token upd_first_token(std::string_view text, size_t max);

// 1 when text is a version: an optional v or V, three decimal numbers
// separated by full stops, optionally one lower-case letter, and nothing
// else ("v1.2.3", "1.2.3b").
int upd_version_valid(const char* text);
// 1 when theirs is newer than ours. Each is read as (major, minor, patch,
// letter): leading blanks and tabs skipped, an optional v or V, up to three
// numbers separated by full stops, and after the third a letter a..z or
// A..Z as 1..26; missing parts, and a null text, are 0. Numbers past the
// 32-bit range count as its largest value.
int upd_version_is_newer(const char* ours, const char* theirs);

// 1 when the path is 1 to 200 characters of ASCII letters, digits, blank,
// hyphen, full stop, slash and underscore, does not begin or end with a
// slash, and has no empty, "." or ".." part: a path that stays inside the
// folder it is taken from.
int upd_path_ok(const char* path);
// Why a path of the server's file list is refused on top of the path rule,
// or null when it is accepted. An update never names the user's own files
// (the settings file, the nv file and its kept copies, online.ini, save
// states, the wheel log), nor names the install keeps for itself (".new",
// ".old", ".tmp", "update_old.txt"), nor a part that Windows could not
// hold (a device name, a name ending in a full stop or a blank).
const char* upd_listed_path_refusal(const char* path);

// "manifest.txt" read: its paths in order, or the first fault.
enum class upd_list_fault { none, refused_path, too_many, empty, listed_twice };
struct upd_file_list {
  std::vector<std::string> paths;
  upd_list_fault fault = upd_list_fault::none;
  std::string detail;  // the failure's detail, "manifest.txt..."
};
upd_file_list upd_manifest_parse(std::string_view text);

// "hashes.txt" laid over the file list: digests[i] is the 40-digit digest of
// paths[i], lower case. A fault names the first path without a digest or
// with two different ones.
enum class upd_digest_fault { none, missing, conflict };
struct upd_digest_list {
  std::vector<std::string> digests;
  upd_digest_fault fault = upd_digest_fault::none;
  std::string detail;  // "hashes.txt..."
};
upd_digest_list upd_hashes_assign(std::string_view hashes, const std::vector<std::string>& paths);

// The bytes "hashes.txt.sig" signs: each of the three files as its name, a
// blank, its length in decimal and a newline, then its bytes as served.
std::string upd_signed_message(std::string_view version_txt, std::string_view manifest_txt,
                               std::string_view hashes_txt);
// Reads exactly 2n hex digits (either case) into n bytes: true when the text
// is that and nothing else.
bool upd_hex_bytes(std::string_view text, uint8_t* out, size_t n);
