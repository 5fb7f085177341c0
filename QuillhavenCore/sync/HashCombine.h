#pragma once

#include <cstddef>
#include <functional>

namespace qvrn {

// Folds one more value into a running hash (the order of the values matters).
template <class T>
void hashCombine(std::size_t& seed, const T& value) {
    seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace qvrn
