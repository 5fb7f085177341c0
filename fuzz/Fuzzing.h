#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sqldump/SqlWords.h"

// What the fuzz targets share: the pieces they feed an input in, and a look for words.
namespace qvrn::fuzz {

// Sizes of the pieces an input is fed in, drawn from a seed: empty and one-byte pieces,
// short ones, some longer than what a reader looks ahead, or the rest at once.
class Pieces {
public:
    explicit Pieces(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}

    std::size_t next(std::size_t left) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        const std::uint32_t r = state_ >> 2;
        switch (state_ & 3) {
        case 0: return r % 4;
        case 1: return r % 40;
        case 2: return 200 + r % 600;
        default: return left;
        }
    }

private:
    std::uint32_t state_;
};

// Calls `feed` with `text` cut into pieces drawn from `seed`, the last one empty.
template <typename Feed>
void feedInPieces(std::string_view text, std::uint32_t seed, Feed feed) {
    Pieces pieces(seed);
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t left = text.size() - at;
        const std::size_t size = std::min(pieces.next(left), left);
        feed(text.substr(at, size));
        if (at == text.size()) break;
        at += size;
    }
}

// Whether `word` occurs in `text`, in any ASCII case, as a word or a part of one.
inline bool holdsWord(std::string_view text, std::string_view word) {
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
        if (qvrn::sql::sameWord(text.substr(at, word.size()), word)) return true;
    }
    return false;
}

}  // namespace qvrn::fuzz
