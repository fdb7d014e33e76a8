/*
 * Writes interleaved 16-bit samples out as a WAV and measures a window of such a file by running
 * sox in a shell and reading the text it prints. Both measurements go through one helper, which
 * hands back sox's merged output, or an empty string when the pipe cannot be opened or the command
 * fails. Text without a usable figure becomes -1.
 */
#include "tests/support/sound/wav_measure.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace kt_test {

namespace {

void put_le(std::string* out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) out->push_back(char(v >> (8 * i)));
}

// sox's command over the window of one channel or of the mix, its
// standard error folded into the output it gives back.
std::string sox_stat(const std::string& path, double from, double seconds, int channel, const char* more) {
  char window[96];
  // sox prints its stat report on standard error, hence the 2>&1. Channel 2 from 0.5 for 1 second
  // gives "remix 2 trim 0.500000 1.000000 stat".
  std::snprintf(window, sizeof window, " remix %s trim %.6f %.6f stat%s 2>&1", channel == 0 ? "1,2" : channel == 1 ? "1" : "2",
                from, seconds, more);
  const std::string command = "sox '" + path + "' -n" + window;
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char block[4096];
  for (size_t n; (n = std::fread(block, 1, sizeof block, p)) > 0;) out.append(block, n);
  // A failed run may still have printed something, so its text is dropped before a caller can
  // parse it.
  if (pclose(p) != 0) out.clear();
  return out;
}

}  // namespace

bool write_stereo_wav(const std::string& path, const std::vector<int16_t>& stereo, int hz) {
  const uint32_t data_bytes = uint32_t(stereo.size() * 2);
  std::string h = "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 header bytes less 8 is 36.
  put_le(&h, 36 + data_bytes, 4);
  h += "WAVEfmt ";
  put_le(&h, 16, 4);
  put_le(&h, 1, 2);  // PCM
  put_le(&h, 2, 2);
  put_le(&h, uint32_t(hz), 4);
  put_le(&h, uint32_t(hz) * 4, 4);
  put_le(&h, 4, 2);
  put_le(&h, 16, 2);
  h += "data";
  put_le(&h, data_bytes, 4);
  for (int16_t s : stereo) put_le(&h, uint16_t(s), 2);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool whole = std::fwrite(h.data(), 1, h.size(), f) == h.size();
  return std::fclose(f) == 0 && whole;
}

double sox_rms(const std::string& path, double from, double seconds, int channel) {
  const std::string out = sox_stat(path, from, seconds, channel, "");
  const size_t at = out.find("RMS     amplitude:");
  if (at == std::string::npos) return -1;
  // The label is 18 characters long, and strtod skips the blanks after it.
  return std::strtod(out.c_str() + at + 18, nullptr);
}

double sox_dominant_hz(const std::string& path, double from, double seconds, int channel) {
  const std::string out = sox_stat(path, from, seconds, channel, " -freq");
  // "frequency power" pairs, one a line, for every window in turn.
  std::map<double, double> power;
  size_t line = 0;
  while (line < out.size()) {
    size_t end = out.find('\n', line);
    if (end == std::string::npos) end = out.size();
    const std::string text = out.substr(line, end - line);
    line = end + 1;
    double hz = 0, p = 0;
    char extra = 0;
    // Exactly two numbers must match, which passes over sox's labelled lines; the 0 Hz bin is left
    // out.
    if (std::sscanf(text.c_str(), "%lf %lf %c", &hz, &p, &extra) == 2 && hz > 0) power[hz] += p;
  }
  double best = -1, best_power = -1;
  // The map runs upwards in frequency, so a tie goes to the lower one.
  for (const auto& [hz, p] : power) {
    if (p > best_power) best = hz, best_power = p;
  }
  return best;
}

}  // namespace kt_test
