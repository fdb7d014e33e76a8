// Sound measured as sound: 16-bit stereo frames written to a WAV and read
// back through sox for their loudness and their strongest frequency.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kt_test {

// The interleaved stereo frames (left, right) as a 16-bit PCM WAV at hz:
// whether the whole file was written.
bool write_stereo_wav(const std::string& path, const std::vector<int16_t>& stereo, int hz);

// What sox measures over `seconds` of the file from `from` seconds on,
// both channels mixed down to one (channel 0) or one of them (1 left, 2
// right): the RMS amplitude (1.0 full scale), and the frequency of the
// strongest bin of its power spectrum (sox's 4,096-point one, summed over
// the windows). -1 when sox did not run or printed nothing usable.
double sox_rms(const std::string& path, double from, double seconds, int channel = 0);
double sox_dominant_hz(const std::string& path, double from, double seconds, int channel = 0);

}  // namespace kt_test
