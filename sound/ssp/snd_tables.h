// The SSP chips' tables, built once for the process: envelope gains, pan
// and send levels, envelope rates, LFO waveforms, LFO depth rows and LFO
// frequencies. Every entry is an integer; the floating point that makes
// them runs in a fixed order and precision, so every build gets the same.
#pragma once
#include <cstdint>

// Gain of the 10-bit envelope level: 3/32 dB a step, 4,096 at 1,023.
extern int32_t EG_TABLE[1024];
// Levels by SDL << 13 | PAN << 8 | TL: 16,384 is unity.
extern int32_t LPANTABLE[0x10000];
extern int32_t RPANTABLE[0x10000];
// Envelope steps by rate index, the 10-bit level in 16.16 fixed point.
extern int32_t ARTABLE[64];
extern int32_t DRTABLE[64];
// LFO waveforms: the amplitude ones 0..255, the pitch ones signed.
extern int32_t ALFO_SAW[256], ALFO_SQR[256], ALFO_TRI[256], ALFO_NOI[256];
extern int32_t PLFO_SAW[256], PLFO_SQR[256], PLFO_TRI[256], PLFO_NOI[256];
// LFO depth rows, 256 unity: pitch by v + 128, amplitude by v.
extern int32_t PSCALES[8][256];
extern int32_t ASCALES[8][256];
// What the sample step multiplies by, 4,096 unity, by waveform (SAW, SQR,
// TRI, NOI), depth and phase >> 8: a waveform's depth row entry times 16.
extern int32_t PLFO_GAIN[4][8][256];
extern int32_t ALFO_GAIN[4][8][256];
// The 32 LFO frequencies in Hz by LFOF.
extern const float LFO_FREQ[32];

// Builds the tables the first time it is called.
void build_tables();
