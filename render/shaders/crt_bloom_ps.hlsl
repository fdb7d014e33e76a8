// The CRT glow's bright pass, drawn into a quarter-size target: only the
// part of the picture brighter than the threshold (in its brightest
// channel) feeds the glow, ramping from nothing at the threshold to the
// whole colour at full brightness.

Texture2D picture : register(t0);
SamplerState samp : register(s0);

static const float k_bloom_threshold = 0.40;

struct fs_out {
  float4 pos : SV_Position;
  float2 uv : TEXCOORD0;
};

float4 main(fs_out p) : SV_Target {
  float3 c = picture.Sample(samp, p.uv).rgb;
  float brightest = max(c.r, max(c.g, c.b));
  float k = saturate((brightest - k_bloom_threshold) / (1.0 - k_bloom_threshold));
  return float4(c * k, 1.0);
}
