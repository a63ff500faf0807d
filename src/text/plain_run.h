// Where a run of bytes that a quoting passes through unchanged ends. Log
// lines and base64 data are mostly such runs, and looking at sixteen bytes
// at once costs a fraction of looking at each.
#pragma once

#include <cstddef>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tandrel {

// The length of the longest prefix of `s` made of printable ASCII bytes
// (0x20 to 0x7f) none of which is one of `Specials`.
template <char... Specials>
size_t plainRun(std::string_view s) {
  size_t i = 0;
#ifdef __SSE2__
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // Compared as signed bytes: below 0x20 takes in 0x80 and above too.
    __m128i stop = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    ((stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8(Specials)))), ...);
    if (int bits = _mm_movemask_epi8(stop)) return i + static_cast<size_t>(__builtin_ctz(bits));
  }
#endif
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x80 || ((c == static_cast<unsigned char>(Specials)) || ...)) break;
  }
  return i;
}

}  // namespace tandrel
