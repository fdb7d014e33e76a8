// The brightness pass: the picture times the player's gain, opaque.

cbuffer fx_block : register(b0) {
  float4 p0;  // gain, unused, unused, unused
};
Texture2D picture : register(t0);
SamplerState samp : register(s0);

struct fs_out {
  float4 pos : SV_Position;
  float2 uv : TEXCOORD0;
};

float4 main(fs_out p) : SV_Target {
  float3 c = picture.Sample(samp, p.uv).rgb;
  return float4(saturate(c * p0.x), 1.0);
}
