// Clearing a record in straight 16-byte stores. Built without the tree
// vectoriser, GCC turns a memset or a value-initialising assignment of a
// record of about a hundred bytes into rep stos, whose start costs more than
// the clear itself; the records cleared once a call or a leaf want the
// stores.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <type_traits>
#include <utility>

namespace r3d_zero_detail {
template <size_t... I>
inline void stores(void* p, std::index_sequence<I...>, bool tail) {
  const __m128i zero = _mm_setzero_si128();
  (_mm_storeu_si128(static_cast<__m128i*>(p) + I, zero), ...);
  if (tail) _mm_storel_epi64(static_cast<__m128i*>(p) + sizeof...(I), zero);
}
}  // namespace r3d_zero_detail

// All of *p's bytes zero.
template <class T>
inline void r3d_zero(T* p) {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % 8 == 0);
  r3d_zero_detail::stores(p, std::make_index_sequence<sizeof(T) / 16>{}, sizeof(T) % 16 != 0);
}
