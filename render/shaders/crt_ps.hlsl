// The CRT composite, drawn over the view rectangle from the view-size
// picture (t0) and the blurred quarter-size glow (t1): barrel warp with a
// black bezel outside the warped picture, scan lines whose beam widens
// with brightness, a phosphor mask laid out in output pixels (aperture
// grille, or a shadow mask whose odd rows shift by half a triad), the
// glow, a vignette and the brightness gain.

cbuffer fx_block : register(b0) {
  float4 p0;  // scan-line strength, beam width minimum, beam width maximum, mask strength
  float4 p1;  // mask type (above 0.5: shadow mask), glow strength, curvature, vignette
  float4 p2;  // gain, virtual lines, output width, output height
};
Texture2D picture : register(t0);
Texture2D glow : register(t1);
SamplerState samp : register(s0);

static const float3 k_luma = float3(0.299, 0.587, 0.114);
// The warp's divisors of the other axis's offset: the curve bends less
// across the wider axis.
static const float2 k_warp_span = float2(3.0, 4.0);
static const float k_beam_min_width = 0.001;
// exp(x) as exp2(x * log2(e)), the form every target has as one instruction.
static const float k_log2_e = 1.4426950408889634;
static const float k_shadow_row_shift = 1.5;  // half a triad of three pixels

struct fs_out {
  float4 pos : SV_Position;
  float2 uv : TEXCOORD0;
};

float2 barrel(float2 uv, float curvature) {
  float2 u = uv * 2.0 - 1.0;
  float2 o = abs(u.yx) / k_warp_span;
  u = u + u * o * o * curvature;
  return u * 0.5 + 0.5;
}

// The share of the colour a scan line keeps at this height: full at the
// beam's centre, 1 - strength far from it.
float scanline(float v, float luma) {
  float distance = frac(v * p2.y) - 0.5;
  float width = lerp(p0.y, p0.z, luma);
  float d = distance / max(width, k_beam_min_width);
  float beam = exp2(-2.0 * d * d * k_log2_e);
  return lerp(1.0 - p0.x, 1.0, beam);
}

// The phosphor of this output pixel: red, green or blue by its column in
// threes, the shadow mask's odd rows shifted.
float3 phosphor(float2 pixel) {
  float shift = 0.0;
  if (p1.x > 0.5 && (uint(pixel.y) & 1u) != 0u) shift = k_shadow_row_shift;
  uint column = uint(pixel.x + shift) % 3u;
  float3 mask = column == 0u ? float3(1.0, 0.0, 0.0) : column == 1u ? float3(0.0, 1.0, 0.0) : float3(0.0, 0.0, 1.0);
  return lerp(float3(1.0, 1.0, 1.0), mask, p0.w);
}

float4 main(fs_out p) : SV_Target {
  float2 w = barrel(p.uv, p1.z);
  if (w.x < 0.0 || w.x > 1.0 || w.y < 0.0 || w.y > 1.0) return float4(0.0, 0.0, 0.0, 1.0);
  float3 src = picture.Sample(samp, w).rgb;
  float3 c = src * scanline(w.y, dot(src, k_luma));
  c *= phosphor(p.pos.xy);
  c += glow.Sample(samp, w).rgb * p1.y;
  float2 v = p.uv * 2.0 - 1.0;
  c *= saturate(1.0 - dot(v, v) * p1.w);
  c *= p2.x;
  return float4(saturate(c), 1.0);
}
