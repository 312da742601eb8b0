#include "memory_bus.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <stdexcept>
#include <string>

#include "cpu.h"
#include "memory_layout.h"
#include "timeline.h"

namespace sim {

namespace {

constexpr std::uint32_t kPage = 0x1000;  // granule of the MMIO pages of the board devices

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
    }
}

std::uint32_t size_mask(unsigned size) {
    return size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1);
}

}  // namespace

MemoryBus::MemoryBus(Cpu& cpu, Timeline& time) : cpu_(cpu), time_(time) {
    map_memory();
    map_mmio(layout::kRegistersBase, layout::kRegistersSize);
    map_mmio(layout::kSegsAddr, kPage);
    map_mmio(layout::kKeypadAddr, kPage);
}

MemoryBus::~MemoryBus() {
    for (MmioRegion* r : regions_) delete r;
}

void MemoryBus::map_memory() {
    uc_engine* uc = cpu_.engine();
    check(uc_mem_map(uc, layout::kRomBase, layout::kRomSize, UC_PROT_READ | UC_PROT_EXEC),
          "map ROM");
    // Erased flash: fetched as an instruction it is undefined, so a jump into the ROM shows
    // up in the firmware's own fault report.
    const std::vector<std::uint8_t> erased(layout::kRomSize, 0xFF);
    check(uc_mem_write(uc, layout::kRomBase, erased.data(), erased.size()), "fill ROM");
    sdram_.assign(layout::kRamSize, 0);
    sram_.assign(layout::kSramSize, 0);
    check(uc_mem_map_ptr(uc, layout::kRamBase, layout::kRamSize, UC_PROT_ALL, sdram_.data()),
          "map SDRAM");
    check(uc_mem_map_ptr(uc, layout::kSramBase, layout::kSramSize, UC_PROT_ALL, sram_.data()),
          "map SRAM");
}

void MemoryBus::map_mmio(std::uint32_t base, std::uint32_t size) {
    auto* region = new MmioRegion{this, base};
    regions_.push_back(region);
    check(uc_mmio_map(cpu_.engine(), base, size, &MemoryBus::on_mmio_read, region,
                      &MemoryBus::on_mmio_write, region),
          "map MMIO");
}

void MemoryBus::map_device(std::uint32_t base, std::uint32_t size, Device* dev, int clock_bit) {
    const Mapping m{base, base + size, dev, clock_bit};
    for (const Mapping& other : maps_) {
        if (m.base < other.end && other.base < m.end) {
            throw std::logic_error(std::string("device ") + dev->name() + " overlaps " +
                                   other.dev->name());
        }
    }
    maps_.insert(
        std::upper_bound(maps_.begin(), maps_.end(), m,
                         [](const Mapping& a, const Mapping& b) { return a.base < b.base; }),
        m);
    last_hit_ = nullptr;
}

const MemoryBus::Mapping* MemoryBus::find(std::uint32_t addr) {
    if (last_hit_ != nullptr && addr >= last_hit_->base && addr < last_hit_->end) return last_hit_;
    auto it = std::upper_bound(maps_.begin(), maps_.end(), addr,
                               [](std::uint32_t a, const Mapping& m) { return a < m.base; });
    if (it != maps_.begin()) {
        --it;
        if (addr < it->end) {
            last_hit_ = &*it;
            return last_hit_;
        }
    }
    const bool in_window =
        addr >= layout::kRegistersBase && addr - layout::kRegistersBase < layout::kRegistersSize;
    if (in_window && fallback_ != nullptr) {
        fallback_map_ = Mapping{addr, addr + 1, fallback_, -1};
        return &fallback_map_;
    }
    return nullptr;
}

Device* MemoryBus::device_at(std::uint32_t addr) {
    const Mapping* m = find(addr);
    return m != nullptr ? m->dev : nullptr;
}

bool MemoryBus::gated(const Mapping* m) const {
    return m->clock_bit >= 0 && clock_enabled_ &&
           !clock_enabled_(static_cast<unsigned>(m->clock_bit));
}

void MemoryBus::log(bool write, std::uint32_t addr, unsigned size, std::uint32_t value,
                    const char* dev, bool from_cpu) {
    char pc[12] = "--------";
    if (from_cpu) std::snprintf(pc, sizeof pc, "%08" PRIx32, cpu_.current_pc());
    std::fprintf(trace_, "%" PRIu64 " %s %c%u %08" PRIx32 " %08" PRIx32 " %s\n",
                 static_cast<std::uint64_t>(time_.now()), pc, write ? 'W' : 'R', size, addr, value,
                 dev);
}

std::uint32_t MemoryBus::device_read(std::uint32_t addr, unsigned size, bool from_cpu, bool* ok) {
    const Mapping* m = find(addr);
    if (m == nullptr) {  // open bus on a device page
        if (ok != nullptr) *ok = false;
        return 0;
    }
    if (ok != nullptr) *ok = true;
    const std::uint32_t value = m->dev->read(addr, size) & size_mask(size);
    if (trace_ != nullptr) log(false, addr, size, value, m->dev->name(), from_cpu);
    if (from_cpu) {
        ++cpu_device_accesses_;
        if (watcher_ != nullptr) watcher_->cpu_read(*m->dev, addr, value);
    }
    return value;
}

void MemoryBus::device_write(std::uint32_t addr, std::uint32_t value, unsigned size, bool from_cpu,
                             bool* ok) {
    const Mapping* m = find(addr);
    if (m == nullptr) {
        if (ok != nullptr) *ok = false;
        return;
    }
    if (ok != nullptr) *ok = true;
    value &= size_mask(size);
    if (trace_ != nullptr) log(true, addr, size, value, m->dev->name(), from_cpu);
    Device* dev = m->dev;  // `m` may be the fallback's scratch entry, reused by find()
    if (!gated(m)) dev->write(addr, value, size);
    if (from_cpu) {
        ++cpu_device_accesses_;
        if (watcher_ != nullptr) watcher_->cpu_write(*dev, addr);
        if (after_cpu_write_) after_cpu_write_();
    }
}

std::uint64_t MemoryBus::on_mmio_read(uc_engine*, std::uint64_t offset, unsigned size,
                                      void* region) {
    auto* r = static_cast<MmioRegion*>(region);
    const std::uint32_t addr = r->base + static_cast<std::uint32_t>(offset);
    r->bus->cpu_.charge_device_access(addr, size, false);
    return r->bus->device_read(addr, size, true, nullptr);
}

void MemoryBus::on_mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                              void* region) {
    auto* r = static_cast<MmioRegion*>(region);
    const std::uint32_t addr = r->base + static_cast<std::uint32_t>(offset);
    r->bus->cpu_.charge_device_access(addr, size, true);
    r->bus->device_write(addr, static_cast<std::uint32_t>(value), size, true, nullptr);
}

bool MemoryBus::is_memory(std::uint32_t addr, std::size_t n) {
    auto inside = [&](std::uint32_t base, std::uint32_t size) {
        return addr >= base && addr - base <= size && n <= size - (addr - base);
    };
    return inside(layout::kRomBase, layout::kRomSize) ||
           inside(layout::kRamBase, layout::kRamSize) ||
           inside(layout::kSramBase, layout::kSramSize);
}

std::uint8_t* MemoryBus::ram_at(std::uint32_t addr, std::size_t n) {
    if (addr >= layout::kRamBase && addr - layout::kRamBase <= layout::kRamSize &&
        n <= layout::kRamSize - (addr - layout::kRamBase))
        return sdram_.data() + (addr - layout::kRamBase);
    if (addr >= layout::kSramBase && addr - layout::kSramBase <= layout::kSramSize &&
        n <= layout::kSramSize - (addr - layout::kSramBase))
        return sram_.data() + (addr - layout::kSramBase);
    return nullptr;
}

std::uint32_t MemoryBus::read(std::uint32_t addr, unsigned size, bool* ok) {
    if (is_memory(addr, size)) {
        std::uint8_t b[4] = {0, 0, 0, 0};
        read_ram(addr, b, size);
        if (ok != nullptr) *ok = true;
        return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
               std::uint32_t(b[3]) << 24;
    }
    return device_read(addr, size, false, ok);
}

namespace {
bool in_rom(std::uint32_t addr) {
    return addr - layout::kRomBase < layout::kRomSize;
}
}  // namespace

bool MemoryBus::writable(std::uint32_t addr) {
    if (is_memory(addr, 1)) return !in_rom(addr);
    return find(addr) != nullptr;
}

void MemoryBus::write(std::uint32_t addr, std::uint32_t value, unsigned size, bool* ok) {
    if (is_memory(addr, size) && in_rom(addr)) {
        // The flash ignores plain writes, as the CPU's abort on them says.
        if (ok != nullptr) *ok = false;
        return;
    }
    if (is_memory(addr, size)) {
        const std::uint8_t b[4] = {std::uint8_t(value), std::uint8_t(value >> 8),
                                   std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
        write_ram(addr, b, size);
        if (ok != nullptr) *ok = true;
        return;
    }
    device_write(addr, value, size, false, ok);
}

bool MemoryBus::read_ram(std::uint32_t addr, void* dst, std::size_t n) {
    if (!is_memory(addr, n)) return false;
    if (const std::uint8_t* ram = ram_at(addr, n)) {
        std::memcpy(dst, ram, n);
        return true;
    }
    return uc_mem_read(cpu_.engine(), addr, dst, n) == UC_ERR_OK;
}

bool MemoryBus::write_ram(std::uint32_t addr, const void* src, std::size_t n) {
    if (!is_memory(addr, n)) return false;
    // RAM directly: uc_mem_write would lift and restore the guard's write protection around
    // each write, a flush of every translation lookup each time.
    if (std::uint8_t* ram = ram_at(addr, n)) {
        std::memcpy(ram, src, n);
    } else if (uc_mem_write(cpu_.engine(), addr, src, n) != UC_ERR_OK) {
        return false;
    }
    // Code written from outside (a test's program, a loader) must not run from stale
    // translations.  Never done mid-run: the translation being executed could be dropped.
    if (!cpu_.running() && n > 0) cpu_.forget_code(addr, n);
    return true;
}

}  // namespace sim
