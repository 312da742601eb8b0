/*
 * Packs named state parts into one byte vector behind a 40-byte header, and unpacks them after
 * checking that header. Both directions go through StateIo, so the parts are laid out by the same
 * calls that later read them. The checksum ties header and body together, and the image identity,
 * computed from the ELF image, ties a snapshot to the program it was taken from. The file
 * functions only move whole byte vectors and know nothing of the format.
 */
#include "snapshot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

constexpr char kMagic[8] = {'S', '3', 'C', 'E', 'V', 'S', 'N', 'P'};
constexpr std::size_t kHeader = 40;
// The checksum field is the last eight bytes of the header: hashing stops before it and resumes at
// kHeader, so the stored value never feeds into itself.
constexpr std::size_t kChecksumAt = 32;

// Copied with memcpy so that `at` needs no alignment. There is no bounds check: the vector must
// already hold at + sizeof(T) bytes.
template <class T>
void put(std::vector<std::uint8_t>& out, std::size_t at, T v) {
    std::memcpy(out.data() + at, &v, sizeof v);
}

template <class T>
T get(const std::vector<std::uint8_t>& in, std::size_t at) {
    T v{};
    std::memcpy(&v, in.data() + at, sizeof v);
    return v;
}

// Needs at least kHeader bytes, or the subtraction would wrap; unpack_snapshot compares the size
// first.
std::uint64_t checksum(const std::vector<std::uint8_t>& bytes) {
    const std::uint64_t h = fnv1a(bytes.data(), kChecksumAt);
    return fnv1a(bytes.data() + kHeader, bytes.size() - kHeader, h);
}

std::string hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

// Segment order counts, and memsz is hashed beside the data, so two images that differ only in
// their zero-filled tail get different identities.
std::uint64_t image_identity(const ElfImage& image) {
    std::uint64_t h = fnv1a(&image.entry, sizeof image.entry);
    for (const ElfSegment& s : image.segments) {
        h = fnv1a(&s.vaddr, sizeof s.vaddr, h);
        h = fnv1a(&s.memsz, sizeof s.memsz, h);
        h = fnv1a(s.data.data(), s.data.size(), h);
    }
    return h;
}

std::vector<std::uint8_t> pack_snapshot(std::uint64_t identity, const SnapshotParts& parts) {
    StateIo io;
    std::uint64_t n = parts.size();
    io(n);
    for (const auto& [name, bytes] : parts) {
        // StateIo takes non-const references because the same calls also load; when saving it only
        // reads, which is why the copy and the const_cast below are enough.
        std::string name_copy = name;
        std::uint64_t size = bytes.size();
        io(name_copy, size);
        io.raw(const_cast<std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::vector<std::uint8_t> body = io.take();
    std::vector<std::uint8_t> out(kHeader + body.size());
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    put<std::uint32_t>(out, 8, kSnapshotVersion);
    put<std::uint32_t>(out, 12, 0);
    put<std::uint64_t>(out, 16, identity);
    put<std::uint64_t>(out, 24, body.size());
    if (!body.empty()) std::memcpy(out.data() + kHeader, body.data(), body.size());
    // Must come last, as it covers the magic, version, identity and size written above.
    put<std::uint64_t>(out, kChecksumAt, checksum(out));
    return out;
}

SnapshotParts unpack_snapshot(const std::vector<std::uint8_t>& bytes, std::uint64_t identity) {
    // Twelve bytes reach just past the version, so a short file of another version is still
    // refused by its version and not as truncated.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        throw SnapshotError("not a snapshot of this board");
    const auto version = get<std::uint32_t>(bytes, 8);
    if (version != kSnapshotVersion)
        throw SnapshotError("a snapshot of format version " + std::to_string(version) +
                            "; this board loads version " + std::to_string(kSnapshotVersion));
    if (bytes.size() < kHeader || get<std::uint64_t>(bytes, 24) != bytes.size() - kHeader)
        throw SnapshotError("the snapshot is truncated or has bytes after its end");
    if (get<std::uint64_t>(bytes, kChecksumAt) != checksum(bytes))
        throw SnapshotError("the snapshot is damaged (its checksum does not match)");
    const auto saved = get<std::uint64_t>(bytes, 16);
    if (saved != identity)
        throw SnapshotError("the snapshot is of another image (identity " + hex(saved) +
                            ", this image's is " + hex(identity) + ")");
    SnapshotParts parts;
    try {
        StateIo io(bytes.data() + kHeader, bytes.size() - kHeader);
        std::uint64_t n = 0;
        io(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            std::string name;
            std::uint64_t size = 0;
            io(name, size);
            // Checked before the vector is allocated, so a bad size cannot ask for huge memory.
            if (size > io.left()) throw StateError("a part runs past the end");
            std::vector<std::uint8_t> part(size);
            io.raw(part.data(), size);
            parts.emplace_back(std::move(name), std::move(part));
        }
        if (io.left() != 0) throw StateError("bytes after the last part");
    } catch (const StateError& e) {
        throw SnapshotError(std::string("the snapshot is damaged: ") + e.what());
    }
    return parts;
}

std::vector<std::uint8_t> read_snapshot_file(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        throw SnapshotError("cannot read (" + std::string(std::strerror(errno)) + ")");
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    // Read before fclose, after which the stream may no longer be used.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw SnapshotError("cannot read");
    return bytes;
}

void write_snapshot_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Written beside the target and renamed over it: a snapshot file is whole or absent.
    const std::string partial = path + ".partial";
    std::FILE* f = std::fopen(partial.c_str(), "wb");
    if (f == nullptr)
        throw SnapshotError("cannot write (" + std::string(std::strerror(errno)) + ")");
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose flushes what is still buffered, so a full disk may show only here.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed || std::rename(partial.c_str(), path.c_str()) != 0) {
        // Saved first, since remove can overwrite errno.
        const std::string why = std::strerror(errno);
        std::remove(partial.c_str());
        throw SnapshotError("cannot write (" + why + ")");
    }
}

}  // namespace sim
