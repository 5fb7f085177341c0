#pragma once

#include "platform/Crypto.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// The fixed numbers of the bundle format, shared by its writer and reader.
namespace qvrn::FileBundle {

inline constexpr std::string_view magic = "QVRNBND1";
inline constexpr std::uint32_t version = 1;
inline constexpr std::uint32_t flagHasHashes = 1;
inline constexpr std::size_t headerSize = 16;
inline constexpr std::size_t maxPathBytes = 4096;
// Entry data moves between files in pieces of this size, never whole.
inline constexpr std::size_t copyPieceBytes = 262144;
// The most an entry adds besides its data: length, path, digest, data length.
inline constexpr std::size_t maxEntryOverheadBytes = 4 + maxPathBytes + 32 + 8;

// 64 hexadecimal digits (either case) to the 32 digest bytes; BundleError::invalidHash otherwise.
Sha256Digest digestFromHex(std::string_view hex);

void putUint32(char* out, std::uint32_t value);
void putUint64(char* out, std::uint64_t value);
std::uint32_t getUint32(const char* in);
std::uint64_t getUint64(const char* in);

}  // namespace qvrn::FileBundle
