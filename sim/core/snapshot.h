// The snapshot file: the board's state as named parts, in a container that refuses what it
// cannot load.
//
//   offset  size  field
//        0     8  magic "S3CEVSNP"
//        8     4  format version (kSnapshotVersion), little-endian
//       12     4  reserved, 0
//       16     8  identity of the image the board ran (image_identity)
//       24     8  size of the parts that follow, in bytes
//       32     8  checksum: FNV-1a 64 of bytes 0-31 and of the parts
//       40     .  parts: count (u64), then per part its name (u64 length, bytes), its size
//                 (u64) and its bytes
//
// Unpacking checks, in this order, the magic, the version (a later format may lay out the
// rest otherwise), the length (a truncated file), the checksum (a damaged one) and the image
// identity (a snapshot of another image): each refusal says which, and hands back nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "elf.h"
#include "state_io.h"

namespace sim {

constexpr std::uint32_t kSnapshotVersion = 1;

// A snapshot that cannot be loaded, and why (the front end exits with 2).
class SnapshotError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The identity of an image: FNV-1a 64 over its entry point and its loadable segments
// (address, size in memory, bytes), the parts of the file that reach the board.
std::uint64_t image_identity(const ElfImage& image);

// A snapshot's parts by name, as saved.
using SnapshotParts = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

std::vector<std::uint8_t> pack_snapshot(std::uint64_t identity, const SnapshotParts& parts);
// Throws SnapshotError (its message names what is wrong, without the file name).
SnapshotParts unpack_snapshot(const std::vector<std::uint8_t>& bytes, std::uint64_t identity);

// Whole files; throw SnapshotError when they cannot be read or written.
std::vector<std::uint8_t> read_snapshot_file(const std::string& path);
void write_snapshot_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace sim
