// The SSP chips' tables. Each formula keeps its precision as the chip's
// levels were first worked out: exponents and products in single
// precision, powers in double, so an entry is the same in every build
// (libm's pow is the one place a platform could move an entry by one).
#include "sound/ssp/snd_tables.h"

#include <cmath>

int32_t EG_TABLE[1024];
int32_t LPANTABLE[0x10000];
int32_t RPANTABLE[0x10000];
int32_t ARTABLE[64];
int32_t DRTABLE[64];
int32_t ALFO_SAW[256], ALFO_SQR[256], ALFO_TRI[256], ALFO_NOI[256];
int32_t PLFO_SAW[256], PLFO_SQR[256], PLFO_TRI[256], PLFO_NOI[256];
int32_t PSCALES[8][256];
int32_t ASCALES[8][256];
int32_t PLFO_GAIN[4][8][256];
int32_t ALFO_GAIN[4][8][256];

const float LFO_FREQ[32] = {0.17f, 0.19f, 0.23f, 0.27f, 0.34f, 0.39f, 0.45f, 0.55f, 0.68f, 0.78f, 0.92f,
                            1.1f,  1.39f, 1.6f,  1.87f, 2.27f, 2.87f, 3.31f, 3.92f, 4.79f, 6.15f, 7.18f,
                            8.6f,  10.8f, 14.4f, 17.2f, 21.5f, 28.7f, 43.1f, 57.4f, 86.1f, 172.3f};

namespace {

bool g_tables;

constexpr double k_sample_rate = 44100.0;

// Attack and decay times in milliseconds by rate index; an attack time of
// 0 is an attack in one sample.
const double ARTimes[64] = {100000, 100000, 8100, 6900, 6000, 4800, 4000, 3400, 3000, 2400, 2000, 1700, 1500,
                            1200,   1000,   860,  760,  600,  500,  430,  380,  300,  250,  220,  190,  150,
                            130,    110,    95,   76,   63,   55,   47,   38,   31,   27,   24,   19,   15,
                            13,     12,     9.4,  7.9,  6.8,  6.0,  4.7,  3.8,  3.4,  3.0,  2.4,  2.0,  1.8,
                            1.6,    1.3,    1.1,  0.93, 0.85, 0.65, 0.53, 0.44, 0.4,  0.35, 0,    0};
const double DRTimes[64] = {100000, 100000, 118200, 101300, 88600, 70900, 59100, 50700, 44300, 35500, 29600,
                            25300,  22200,  17700,  14800,  12700, 11100, 8900,  7400,  6300,  5500,  4400,
                            3700,   3200,   2800,   2200,   1800,  1600,  1400,  1100,  920,   790,   690,
                            550,    460,    390,    340,    270,   230,   200,   170,   140,   110,   98,
                            85,     68,     57,     49,     43,    34,    28,    25,    22,    18,    14,
                            12,     11,     8.5,    7.1,    6.1,   5.4,   4.3,   3.6,   3.1};

// The send levels by SDL, in dB: SDL 0 sends nothing.
const float SDLT[8] = {-1000000.0f, -36.0f, -30.0f, -24.0f, -18.0f, -12.0f, -6.0f, 0.0f};
// TL's attenuation by bit, in dB.
const float TL_DB[8] = {0.4f, 0.8f, 1.5f, 3.0f, 6.0f, 12.0f, 24.0f, 48.0f};
// The deepest swing of each LFO depth: cents of pitch, dB of amplitude.
const float PSCALE[8] = {0.0f, 7.0f, 13.5f, 27.0f, 55.0f, 112.0f, 230.0f, 494.0f};
const float ASCALE[8] = {0.0f, 0.4f, 0.8f, 1.5f, 3.0f, 6.0f, 12.0f, 24.0f};

void build_eg() {
  for (int i = 0; i < 1024; i++) {
    const float exponent = (float(3 * i - 3069) * 0.03125f) / 20.0f;
    const double power = std::pow(10.0, double(exponent));
    EG_TABLE[i] = int32_t(4096.0f * float(power));
  }
}

void build_pan() {
  for (int i = 0; i < 0x10000; i++) {
    const int tl = i & 0xFF;
    const int pan = (i >> 8) & 0x1F;
    const int sdl = (i >> 13) & 7;
    float db = 0.0f;
    for (int bit = 0; bit < 8; bit++) {
      if (tl & (1 << bit)) db += TL_DB[bit];
    }
    const float t = float(std::pow(10.0, double(-db) / 20.0));
    const int n = pan & 0xF;
    const float p = n == 15 ? 0.0f : float(std::pow(10.0, double(-3 * n) / 20.0));
    const float left_side = (pan & 0x10) ? 1.0f : p;
    const float right_side = (pan & 0x10) ? p : 1.0f;
    if (sdl == 0) {
      LPANTABLE[i] = RPANTABLE[i] = 0;
      continue;
    }
    const float s = float(std::pow(10.0, double(SDLT[sdl]) / 20.0));
    LPANTABLE[i] = int32_t(left_side * 4.0f * t * s * 4096.0f);
    RPANTABLE[i] = int32_t(right_side * 4.0f * t * s * 4096.0f);
  }
}

// A step moves the level over its whole range of 1,023 in the table's time.
void build_rates() {
  ARTABLE[0] = ARTABLE[1] = DRTABLE[0] = DRTABLE[1] = 0;
  for (int r = 2; r < 64; r++) {
    ARTABLE[r] = ARTimes[r] == 0.0 ? 0x4000000 : int32_t(1023000.0 / (ARTimes[r] * k_sample_rate) * 65536.0);
    DRTABLE[r] = int32_t(1023000.0 / (DRTimes[r] * k_sample_rate) * 65536.0);
  }
}

void build_waves() {
  uint32_t x = 12345;
  for (int j = 0; j < 256; j++) {
    ALFO_SAW[j] = 255 - j;
    ALFO_SQR[j] = j < 128 ? 255 : 0;
    ALFO_TRI[j] = j < 128 ? 255 - 2 * j : 2 * j - 256;
    PLFO_SAW[j] = j < 128 ? j : j - 256;
    PLFO_SQR[j] = j < 128 ? 127 : -128;
    PLFO_TRI[j] = j < 64 ? 2 * j : j < 128 ? 255 - 2 * j : j < 192 ? 256 - 2 * j : 2 * j - 511;
    x = x * 1103515245u + 12345u;
    const int32_t b = int32_t((x >> 16) & 0xFF);
    ALFO_NOI[j] = b;
    PLFO_NOI[j] = 128 - b;
  }
}

void build_depths() {
  for (int k = 0; k < 8; k++) {
    for (int v = -128; v < 128; v++) {
      const float exponent = float(v) * PSCALE[k] / 128.0f / 1200.0f;
      PSCALES[k][v + 128] = int32_t(256.0f * float(std::pow(2.0, double(exponent))));
    }
    for (int v = 0; v < 256; v++) {
      const float exponent = -float(v) * ASCALE[k] / 256.0f / 20.0f;
      ASCALES[k][v] = int32_t(256.0f * float(std::pow(10.0, double(exponent))));
    }
  }
}

// Each waveform through each depth row, so that the sample step reads one
// entry.
void build_gains() {
  const int32_t* const pitch[4] = {PLFO_SAW, PLFO_SQR, PLFO_TRI, PLFO_NOI};
  const int32_t* const amplitude[4] = {ALFO_SAW, ALFO_SQR, ALFO_TRI, ALFO_NOI};
  for (int w = 0; w < 4; w++) {
    for (int k = 0; k < 8; k++) {
      for (int j = 0; j < 256; j++) {
        PLFO_GAIN[w][k][j] = PSCALES[k][pitch[w][j] + 128] << 4;
        ALFO_GAIN[w][k][j] = ASCALES[k][amplitude[w][j]] << 4;
      }
    }
  }
}

}  // namespace

void build_tables() {
  if (g_tables) return;
  build_eg();
  build_pan();
  build_rates();
  build_waves();
  build_depths();
  build_gains();
  g_tables = true;
}
