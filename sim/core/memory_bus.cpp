#include "memory_bus.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <stdexcept>
#include <string>

#include "cpu.h"
#include "timeline.h"

namespace sim {

namespace {

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
    }
}

std::uint32_t size_mask(unsigned size) {
    return size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1);
}

// What the ARM7TDMI puts on the data bus for a store of `size` bytes: the byte or half-word
// repeated in every lane.
std::uint32_t bus_lanes(std::uint32_t value, unsigned size) {
    if (size == 1) return (value & 0xFF) * 0x01010101u;
    if (size == 2) return (value & 0xFFFF) * 0x00010001u;
    return value;
}

const char* access_name(bool write, unsigned size) {
    static const char* const kNames[2][3] = {{"LDRB", "LDRH", "LDR"}, {"STRB", "STRH", "STR"}};
    return kNames[write ? 1 : 0][size == 1 ? 0 : size == 2 ? 1 : 2];
}

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08" PRIx32, v);
    return buf;
}

}  // namespace

MemoryBus::MemoryBus(Cpu& cpu, Timeline& time, const MemoryMap& map)
    : cpu_(cpu), time_(time), map_(map) {
    map_memory();
    map_mmio(map_.registers.base, map_.registers.size);
    for (const Region& page : map_.device_pages) map_mmio(page.base, page.size);
    cpu_.set_native_bus(this);
}

MemoryBus::~MemoryBus() {
    cpu_.set_native_bus(nullptr);
    for (MmioRegion* r : regions_) delete r;
}

void MemoryBus::map_memory() {
    uc_engine* uc = cpu_.engine();
    const Region &rom = map_.rom, &sdram = map_.sdram, &sram = map_.sram;
    check(uc_mem_map(uc, rom.base, rom.size, UC_PROT_READ | UC_PROT_EXEC), "map ROM");
    // Erased flash: fetched as an instruction it is undefined, so a jump into the ROM shows
    // up in the firmware's own fault report.
    const std::vector<std::uint8_t> erased(rom.size, 0xFF);
    check(uc_mem_write(uc, rom.base, erased.data(), erased.size()), "fill ROM");
    sdram_.assign(sdram.size, 0);
    sram_.assign(sram.size, 0);
    check(uc_mem_map_ptr(uc, sdram.base, sdram.size, UC_PROT_ALL, sdram_.data()), "map SDRAM");
    check(uc_mem_map_ptr(uc, sram.base, sram.size, UC_PROT_ALL, sram_.data()), "map SRAM");
}

void MemoryBus::map_mmio(std::uint32_t base, std::uint32_t size) {
    auto* region = new MmioRegion{this, base};
    regions_.push_back(region);
    check(uc_mmio_map(cpu_.engine(), base, size, &MemoryBus::on_mmio_read, region,
                      &MemoryBus::on_mmio_write, region),
          "map MMIO");
}

void MemoryBus::map_device(std::uint32_t base, std::uint32_t size, Device* dev, int clock_bit,
                           int bridge_bit) {
    Mapping m{base, base + size, dev, clock_bit, bridge_bit, {}, false};
    const RegisterTable table = dev->registers();
    if (!table.empty()) {
        m.rows.assign((size + 3) / 4, nullptr);
        for (const Register& r : table) {
            if (r.offset / 4 >= m.rows.size() || m.rows[r.offset / 4] != nullptr)
                throw std::logic_error(std::string("register table of ") + dev->name() +
                                       ": bad or repeated offset of " + r.name);
            m.rows[r.offset / 4] = &r;
        }
    }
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

MemoryBus::Mapping* MemoryBus::find(std::uint32_t addr) {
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
    if (map_.registers.contains(addr) && fallback_ != nullptr) {
        // The fallback sees offsets within the whole window.
        fallback_map_ = Mapping{map_.registers.base, addr + 1, fallback_, -1, -1, {}, false};
        return &fallback_map_;
    }
    return nullptr;
}

Device* MemoryBus::device_at(std::uint32_t addr) {
    const Mapping* m = find(addr);
    return m != nullptr ? m->dev : nullptr;
}

bool MemoryBus::clock_running(const Device& dev) {
    for (const Mapping& m : maps_)
        if (m.dev == &dev) return !gated(&m) && !bridge_off(&m);
    return true;
}

void MemoryBus::ask_clock(unsigned bit) const {
    const std::uint32_t b = 1u << bit;
    clock_known_ |= b;
    const bool on = !clock_enabled_ || clock_enabled_(bit);
    clock_on_ = on ? clock_on_ | b : clock_on_ & ~b;
}

void MemoryBus::report(const Mapping* m, const std::string& what) {
    if (reporter_) reporter_(m->dev->name(), what);
}

// The checks of the register table and of the clocks; only the CPU's accesses are reported
// (the DMA and the front end's peeks use their own widths on purpose).  The usual access
// passes them in a few instructions; what is found goes to the cold paths below.
MemoryBus::Checked MemoryBus::check_access(Mapping* m, std::uint32_t addr, unsigned size,
                                           bool write, bool from_cpu) {
    Checked c;
    const std::uint32_t offset = addr - m->base;
    if (!m->rows.empty()) c.reg = m->rows[offset / 4];
    if ((m->clock_bit >= 0 || m->bridge_bit >= 0) && (bridge_off(m) || gated(m)))
        return gated_access(m, addr, write, from_cpu, c);
    m->gate_reported = false;
    if (!from_cpu) return c;
    if (m->rows.empty()) {
        const char* block = m->dev->no_register_at(offset);
        return block == nullptr ? c : unregistered_access(block, addr, write);
    }
    if (c.reg == nullptr) return unmodelled_access(m, addr, write);
    const std::uint32_t within = offset - c.reg->offset;
    if (size < c.reg->width || within >= c.reg->width || (within & (c.reg->width - 1u)) != 0)
        wrong_width(m, addr, size, write, *c.reg);
    return c;
}

MemoryBus::Checked MemoryBus::gated_access(Mapping* m, std::uint32_t addr, bool write,
                                           bool from_cpu, Checked c) {
    const bool bridge = bridge_off(m);
    c.reaches = !write && !bridge;
    c.reads_zero = bridge;
    if (from_cpu && !m->gate_reported) {
        m->gate_reported = true;
        const unsigned bit = static_cast<unsigned>(bridge ? m->bridge_bit : m->clock_bit);
        report(m, std::string(write ? "write of " : "read of ") +
                      (c.reg != nullptr ? std::string(c.reg->name) : hex(addr)) +
                      " while its clock is off (CLKCON bit " + std::to_string(bit) + ")");
    }
    return c;
}

MemoryBus::Checked MemoryBus::unmodelled_access(Mapping* m, std::uint32_t addr, bool write) {
    report(m, std::string(write ? "write of " : "read of ") + hex(addr) +
                  ", no register there (unmodelled)");
    Checked c;
    c.reaches = false;
    c.reads_zero = true;
    return c;
}

MemoryBus::Checked MemoryBus::unregistered_access(const char* block, std::uint32_t addr,
                                                  bool write) {
    if (reporter_)
        reporter_(block, std::string(write ? "write of " : "read of ") + hex(addr) +
                             ", no register there (unmodelled)");
    Checked c;
    c.reaches = false;
    c.reads_zero = true;
    return c;
}

void MemoryBus::wrong_width(Mapping* m, std::uint32_t addr, unsigned size, bool write,
                            const Register& reg) {
    report(m, std::string(access_name(write, size)) + " at " + hex(addr) + " into " + reg.name +
                  ", a " + std::to_string(8 * reg.width) + "-bit register");
}

bool MemoryBus::traced(const char* dev) const {
    return trace_only_.empty() ||
           std::find(trace_only_.begin(), trace_only_.end(), dev) != trace_only_.end();
}

void MemoryBus::log(bool write, std::uint32_t addr, unsigned size, std::uint32_t value,
                    const char* dev, const Register* reg, bool from_cpu,
                    const std::string& fields) {
    if (!traced(dev)) return;
    char pc[12] = "--------";
    if (from_cpu) std::snprintf(pc, sizeof pc, "%08" PRIx32, cpu_.current_pc());
    std::fprintf(trace_, "%" PRIu64 " %s %c%u %08" PRIx32 " %08" PRIx32 " %s%s%s%s%s\n",
                 static_cast<std::uint64_t>(time_.now()), pc, write ? 'W' : 'R', size, addr, value,
                 dev, reg != nullptr ? " " : "", reg != nullptr ? reg->name : "",
                 fields.empty() ? "" : " ", fields.c_str());
}

// The fields a write that reaches `reg` sets, for the trace: compared with the register as it
// reads before the write, unless it cannot be read without changing the device.
std::string MemoryBus::written_fields(Device& dev, const Register& reg, std::uint32_t value,
                                      unsigned size) {
    if (reg.fields.empty()) return {};
    const std::uint32_t written = size < reg.width ? bus_lanes(value, size) : value;
    if (reg.access == Register::WO || reg.read_changes)
        return describe_written_fields(reg, written, nullptr);
    const std::uint32_t before = dev.read(reg.offset, reg.width);
    return describe_written_fields(reg, written, &before);
}

std::vector<std::string> MemoryBus::device_names() const {
    std::vector<std::string> names;
    for (const Mapping& m : maps_) names.emplace_back(m.dev->name());
    if (fallback_ != nullptr) names.emplace_back(fallback_->name());
    return names;
}

std::uint32_t MemoryBus::device_read(std::uint32_t addr, unsigned size, bool from_cpu, bool* ok) {
    Mapping* m = find(addr);
    if (m == nullptr) {  // open bus on a device page
        if (ok != nullptr) *ok = false;
        return 0;
    }
    if (ok != nullptr) *ok = true;
    Device* dev = m->dev;  // `m` may be the fallback's scratch entry, reused by find()
    const Checked c = check_access(m, addr, size, false, from_cpu);
    const std::uint32_t offset = addr - m->base;
    std::uint32_t value = c.reads_zero ? 0 : dev->read(offset, size) & size_mask(size);
    if (from_cpu) {
        ++cpu_device_accesses_;
        if (!device_watches_.empty()) check_device_watches(addr, size, false);
        // The idle fast-forward may move the read to the end of the polling passes it skips
        // (size 0: it may not read again, a gated or unmodelled register reads 0).
        if (watcher_ != nullptr)
            value = watcher_->cpu_read(*dev, addr, offset, value, c.reads_zero ? 0 : size) &
                    size_mask(size);
    }
    // Logged as the CPU gets it.
    if (trace_ != nullptr) log(false, addr, size, value, dev->name(), c.reg, from_cpu);
    return value;
}

void MemoryBus::device_write(std::uint32_t addr, std::uint32_t value, unsigned size, bool from_cpu,
                             bool* ok) {
    Mapping* m = find(addr);
    if (m == nullptr) {
        if (ok != nullptr) *ok = false;
        return;
    }
    if (ok != nullptr) *ok = true;
    value &= size_mask(size);
    Device* dev = m->dev;  // `m` may be the fallback's scratch entry, reused by find()
    const std::uint32_t offset = addr - m->base;
    const Checked c = check_access(m, addr, size, true, from_cpu);
    if (trace_ != nullptr && traced(dev->name()))
        log(true, addr, size, value, dev->name(), c.reg, from_cpu,
            c.reaches && c.reg != nullptr ? written_fields(*dev, *c.reg, value, size) : "");
    // The gates are CLKCON's bits: only a write to an ungated block (the clock manager's)
    // can switch one.
    if (m->clock_bit < 0 && m->bridge_bit < 0) clock_known_ = 0;
    if (c.reaches) {
        if (c.reg != nullptr && size < c.reg->width) {
            // The register takes the whole bus: the repeated byte or half-word.
            dev->write(c.reg->offset, bus_lanes(value, size), c.reg->width);
        } else {
            dev->write(offset, value, size);
        }
    }
    if (from_cpu) {
        ++cpu_device_accesses_;
        if (!device_watches_.empty()) check_device_watches(addr, size, true);
        if (watcher_ != nullptr) watcher_->cpu_write(*dev, addr);
        if (after_cpu_write_) after_cpu_write_();
    }
}

std::uint32_t MemoryBus::cpu_device_read(std::uint32_t addr, unsigned size) {
    cpu_.charge_device_access(addr, size, false);
    return device_read(addr, size, true, nullptr);
}

void MemoryBus::cpu_device_write(std::uint32_t addr, std::uint32_t value, unsigned size) {
    cpu_.charge_device_access(addr, size, true);
    device_write(addr, value, size, true, nullptr);
}

// A watched access is a debug mark of the CPU's: the fast-forwards repeat no pass that
// made one, so a watched register is never read or written in a skip.
void MemoryBus::check_device_watches(std::uint32_t addr, unsigned size, bool write) {
    for (std::size_t i = 0; i < device_watches_.size(); ++i) {
        const DeviceWatch& w = device_watches_[i];
        if (addr + size <= w.begin || addr >= w.end || !(write ? w.writes : w.reads)) continue;
        cpu_.note_watch_hit();
        watch_hit_(i, addr, write);
    }
}

std::uint64_t MemoryBus::on_mmio_read(uc_engine*, std::uint64_t offset, unsigned size,
                                      void* region) {
    auto* r = static_cast<MmioRegion*>(region);
    r->bus->cpu_.native_consider();
    return r->bus->cpu_device_read(r->base + static_cast<std::uint32_t>(offset), size);
}

void MemoryBus::on_mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                              void* region) {
    auto* r = static_cast<MmioRegion*>(region);
    r->bus->cpu_.native_consider();
    r->bus->cpu_device_write(r->base + static_cast<std::uint32_t>(offset),
                             static_cast<std::uint32_t>(value), size);
}

bool MemoryBus::is_memory(std::uint32_t addr, std::size_t n) const {
    return map_.rom.contains(addr, n) || map_.sdram.contains(addr, n) ||
           map_.sram.contains(addr, n);
}

std::uint8_t* MemoryBus::ram_at(std::uint32_t addr, std::size_t n) {
    if (map_.sdram.contains(addr, n)) return sdram_.data() + (addr - map_.sdram.base);
    if (map_.sram.contains(addr, n)) return sram_.data() + (addr - map_.sram.base);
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

bool MemoryBus::writable(std::uint32_t addr) {
    if (is_memory(addr, 1)) return !map_.rom.contains(addr);
    return find(addr) != nullptr;
}

void MemoryBus::write(std::uint32_t addr, std::uint32_t value, unsigned size, bool* ok) {
    if (is_memory(addr, size) && map_.rom.contains(addr)) {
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
