// One direction of the CRT glow's blur: a 9-tap Gaussian along the step
// the constants give (one texel across, or one texel down), so that two
// passes make the separable 2D blur. Taps beyond the edge read the edge
// texel (the sampler clamps).

cbuffer fx_block : register(b0) {
  float4 p0;  // step between taps in texture coordinates (x, y), unused, unused
};
Texture2D glow : register(t0);
SamplerState samp : register(s0);

// The centre tap's weight, then those of taps 1..4 on either side; they
// sum to 1.
static const float k_w0 = 0.227027;
static const float k_w1 = 0.194595;
static const float k_w2 = 0.121622;
static const float k_w3 = 0.054054;
static const float k_w4 = 0.016216;

struct fs_out {
  float4 pos : SV_Position;
  float2 uv : TEXCOORD0;
};

float3 pair(float2 uv, float2 offset) {
  return glow.Sample(samp, uv + offset).rgb + glow.Sample(samp, uv - offset).rgb;
}

float4 main(fs_out p) : SV_Target {
  float2 s = p0.xy;
  float3 sum = glow.Sample(samp, p.uv).rgb * k_w0;
  sum += pair(p.uv, s) * k_w1;
  sum += pair(p.uv, s * 2.0) * k_w2;
  sum += pair(p.uv, s * 3.0) * k_w3;
  sum += pair(p.uv, s * 4.0) * k_w4;
  return float4(sum, 1.0);
}
