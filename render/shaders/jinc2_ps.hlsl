// The jinc2 resampler: two-lobe windowed jinc (approximated as the product
// of two sines) over the 4 x 4 source texels around the sample, weights
// normalised, then anti-ringing: red, green and blue are pulled toward the
// range of the 2 x 2 texels nearest the sample, which keeps hard edges from
// overshooting. Alpha is resampled with the same weights but not pulled,
// so soft edges of the 2D layers keep their alpha. Drawn with the 2D
// vertex program that also gives a colour (white), by which the result is
// multiplied. The texels are point sampled at their centres; the sampler
// clamps the taps beyond the edge.

cbuffer fx_block : register(b0) {
  float4 p0;  // source width, source height, 1 / width, 1 / height
};
Texture2D source : register(t0);
SamplerState samp : register(s0);

static const float k_pi = 3.1415926535897932;
static const float k_window_sinc = 0.44 * k_pi;
static const float k_sinc = 0.82 * k_pi;
static const float k_anti_ringing = 0.8;

// The inputs in the order the 2D vertex program writes them.
struct fs_in {
  float4 pos : SV_Position;
  float2 uv : TEXCOORD0;
  float4 col : COLOR0;
};

// The weight of a texel at distance x (in texels) from the sample; its
// limit at 0 is the product of the two frequencies.
float lobe(float x) {
  if (x < 1e-5) return k_window_sinc * k_sinc;
  return sin(x * k_window_sinc) * sin(x * k_sinc) / (x * x);
}

float4 main(fs_in p) : SV_Target {
  float2 at = p.uv * p0.xy;                    // the sample in texels
  float2 first = floor(at - 0.5) + 0.5 - 1.0;  // centre of the top-left tap
  float4 sum = float4(0.0, 0.0, 0.0, 0.0);
  float total = 0.0;
  float3 low = float3(1e30, 1e30, 1e30);
  float3 high = float3(-1e30, -1e30, -1e30);
  [unroll] for (int j = 0; j < 4; j++) {
    [unroll] for (int i = 0; i < 4; i++) {
      float2 centre = first + float2(float(i), float(j));
      float4 texel = source.Sample(samp, centre * p0.zw);
      float weight = lobe(length(at - centre));
      sum += texel * weight;
      total += weight;
      if (i >= 1 && i <= 2 && j >= 1 && j <= 2) {
        low = min(low, texel.rgb);
        high = max(high, texel.rgb);
      }
    }
  }
  float4 c = sum / total;
  c.rgb = lerp(c.rgb, clamp(c.rgb, low, high), k_anti_ringing);
  c.a = saturate(c.a);
  return c * p.col;
}
