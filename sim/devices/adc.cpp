#include "adc.h"

#include "../core/board.h"

namespace sim {

namespace {

enum Offset : std::uint32_t { ADCCON = 0x0, ADCPSR = 0x4, ADCDAT = 0x8 };

// ADCCON: bits 5..0 as written; FLAG (conversion done) is the converter's, read-only.
constexpr Field kAdcconFields[] = {
    {"ENABLE_START", 0, 1}, {"READ_START", 1, 1}, {"MUX", 2, 3}, {"SLEEP", 5, 1}, {"FLAG", 6, 1}};
constexpr const Field &kStart = kAdcconFields[0], &kReadStart = kAdcconFields[1],
                      &kMux = kAdcconFields[2], &kSleep = kAdcconFields[3],
                      &kFlag = kAdcconFields[4];
constexpr Field kAdcpsrFields[] = {{"PRESCALER", 0, 8}};
constexpr Field kAdcdatFields[] = {{"DATA", 0, 10}};
constexpr std::uint32_t kFloatingSeed = 0x2545F491;

constexpr Register kRegisters[] = {
    {"ADCCON", ADCCON, 4, Register::RW, kSleep.mask(), 0x3F,
     "start, read-start, input, sleep; bit 6: conversion done (read-only)", kAdcconFields},
    {"ADCPSR", ADCPSR, 4, Register::RW, 0x0, 0xFF, "", kAdcpsrFields},
    {"ADCDAT", ADCDAT, 4, Register::RO, 0x0, 0,
     "read: the result; with read-start, starts the next", kAdcdatFields, true},
};

const Register& row(std::uint32_t offset) {
    return *find_register(kRegisters, offset);
}

}  // namespace

RegisterTable Adc::registers() const {
    return kRegisters;
}

Adc::Adc(Board& board, const InterruptLines& lines)
    : board_(board), done_(expect_lines(lines, 1, "adc")[0]) {
    owner_ = board_.time().add_owner(name(), [this](std::uint32_t kind, std::uint64_t, Picos) {
        if (kind == kBegin) {
            begin();
        } else {
            finish();
        }
    });
    load_reset_values();
}

void Adc::reset() {
    board_.time().cancel(event_);
    load_reset_values();
}

void Adc::load_reset_values() {
    reset_registers(kRegisters, {{ADCCON, adccon_}, {ADCPSR, adcpsr_}});
    adcdat_ = static_cast<std::uint16_t>(row(ADCDAT).reset);
    flag_ = false;
    phase_ = Phase::Idle;
    event_ = 0;
    noise_state_ = kFloatingSeed;
    conversions_ = 0;
}

void Adc::connect(unsigned input, Input source) {
    if (input < kInputs) inputs_[input] = std::move(source);
}

std::uint32_t Adc::read(std::uint32_t at, unsigned size) {
    (void)size;
    switch (at) {
        case ADCCON:
            return kFlag.with(adccon_, flag_);
        case ADCPSR:
            return adcpsr_;
        case ADCDAT: {
            const std::uint16_t value = adcdat_;
            if (kReadStart.of(adccon_) != 0) start();
            return value;
        }
        default:
            return 0;
    }
}

void Adc::write(std::uint32_t at, std::uint32_t value, unsigned size) {
    (void)size;
    switch (at) {
        case ADCCON:
            write_adccon(value);
            break;
        case ADCPSR:
            adcpsr_ = value & row(ADCPSR).writable;
            break;
        default:
            break;  // ADCDAT is read only
    }
}

void Adc::write_adccon(std::uint32_t value) {
    // A start that has not begun yet (waiting for its first ADC clock, or for the wake) stays
    // set whatever is written; a start written while a conversion runs is ignored.
    const bool start_pending =
        phase_ == Phase::Starting || (kSleep.of(adccon_) != 0 && kStart.of(adccon_) != 0);
    std::uint32_t v = value & row(ADCCON).writable;
    if (phase_ == Phase::Converting) v = kStart.with(v, 0);
    if (start_pending) v = kStart.with(v, 1);
    adccon_ = v;
    if (kSleep.of(adccon_) != 0) {
        abandon();
        return;
    }
    if (kStart.of(adccon_) != 0) start();
}

Picos Adc::adc_clock() const {
    return 2 * (adcpsr_ + 1) * period_of(board_.time().cpu_hz());
}

Picos Adc::conversion_time() const {
    return kClocksPerConversion * adc_clock();
}

void Adc::start() {
    if (phase_ != Phase::Idle) return;
    adccon_ = kStart.with(adccon_, 1);
    if (kSleep.of(adccon_) != 0) return;  // begins once the converter wakes
    phase_ = Phase::Starting;
    started_ = board_.time().now();
    event_ = board_.time().schedule_at(started_ + adc_clock(), owner_, kBegin);
}

void Adc::begin() {
    adccon_ = kStart.with(adccon_, 0);
    flag_ = false;
    held_ = sample(kMux.of(adccon_));
    phase_ = Phase::Converting;
    event_ = board_.time().schedule_at(started_ + conversion_time(), owner_, kFinish);
}

void Adc::finish() {
    adcdat_ = held_;
    flag_ = true;
    phase_ = Phase::Idle;
    event_ = 0;
    ++conversions_;
    done_.raise();
}

void Adc::abandon() {
    if (phase_ == Phase::Idle) return;
    board_.time().cancel(event_);
    event_ = 0;
    // A conversion that had begun is lost; one still waiting to begin starts after the wake.
    if (phase_ == Phase::Converting) adccon_ = kStart.with(adccon_, 0);
    phase_ = Phase::Idle;
}

std::uint16_t Adc::sample(unsigned input) {
    if (inputs_[input]) {
        if (const std::optional<std::uint16_t> level = inputs_[input]()) {
            return *level > kMaxValue ? kMaxValue : *level;
        }
    }
    return floating();
}

// xorshift32: a fixed sequence, so runs stay deterministic.
std::uint16_t Adc::floating() {
    std::uint32_t x = noise_state_;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    noise_state_ = x;
    return static_cast<std::uint16_t>(x & kMaxValue);
}

}  // namespace sim
