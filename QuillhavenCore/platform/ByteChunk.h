#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvrn {

// Sixteen bytes of text compared at once, for the scans of dump text (the address
// rewrite, the readers of quoting, the client-command scan) that would otherwise look at
// every byte. Written with the compiler's vector types, so it builds for any processor; on
// x86-64 the comparisons are SSE2 instructions.
struct ByteChunk {
    using Lanes = unsigned char __attribute__((vector_size(16)));
    static constexpr std::size_t kSize = sizeof(Lanes);

    static Lanes load(const char* at) {
        Lanes lanes;
        std::memcpy(&lanes, at, kSize);
        return lanes;
    }

    static Lanes splat(char c) { return Lanes{} + static_cast<unsigned char>(c); }

    // A comparison's result (each lane all ones or all zeros) as a bit per lane, lane i
    // in bit i, so that the set bits can be visited in the text's order.
    template <typename Compared>
    static std::uint32_t bits(Compared compared) {
        static_assert(sizeof(compared) == kSize);
#if defined(__SSE2__)
        return static_cast<std::uint32_t>(_mm_movemask_epi8(reinterpret_cast<__m128i>(compared)));
#endif
        std::uint64_t halves[2];
        std::memcpy(halves, &compared, sizeof(halves));
        return halfBits(halves[0]) | (halfBits(halves[1]) << 8);
    }

    // The first of `a`, `b` or `c` in `text` from `at`, or its size: the scan through
    // quoted text, which is most of a dump and holds few bytes that end or escape it.
    static std::size_t findAny(std::string_view text, std::size_t at, char a, char b, char c) {
        const Lanes first = splat(a);
        const Lanes second = splat(b);
        const Lanes third = splat(c);
        for (; text.size() - at >= kSize; at += kSize) {
            const Lanes bytes = load(text.data() + at);
            const std::uint32_t marked = bits((bytes == first) | (bytes == second) | (bytes == third));
            if (marked != 0) return at + static_cast<std::size_t>(std::countr_zero(marked));
        }
        while (at < text.size() && text[at] != a && text[at] != b && text[at] != c) ++at;
        return at;
    }

private:
    // Gathers the top bit of each of the eight bytes, in memory order, into eight bits.
    static std::uint32_t halfBits(std::uint64_t half) {
        if (half == 0) return 0;
        if constexpr (std::endian::native == std::endian::big) half = __builtin_bswap64(half);
        return static_cast<std::uint32_t>(((half & 0x8080808080808080u) * 0x0002040810204081u) >> 56);
    }
};

}  // namespace qvrn
