// Peripheral clock gating through CLKCON.
//
// Most peripherals reach the CPU through the bridge, whose clock is the BDMA bit (7); the ones
// with pins also need the GPIO clock (10).  power_on switches those with the device, and
// power_off drops the bridge clock once no peripheral that needs it is left running.
#include "power.h"

#include "s3c44b0x.h"

constexpr uint32 BRIDGE_CLOCK = 1u << BDMA;
constexpr uint32 GPIO_CLOCK = 1u << GPIO;
// Peripherals that need the bridge: bits 3, 5, 6, 8-14.
constexpr uint32 BRIDGE_USERS = 0x7F68;

enum class clock_group : uint8 { none, bridge_and_gpio, own_bit_only, bridge_only };

static constexpr clock_group group_of(uint8 device) {
    switch (device) {
        case TIMER:
        case SIO:
        case LCD:
        case UART0:
        case UART1:
        case ADC:
        case IIC:
        case IIS:
            return clock_group::bridge_and_gpio;
        case ZDMA:
        case BDMA:
            return clock_group::own_bit_only;
        case GPIO:
        case RTC:
            return clock_group::bridge_only;
        default:
            return clock_group::none;
    }
}

static_assert(BRIDGE_USERS ==
              ((1u << TIMER) | (1u << SIO) | (1u << LCD) | (1u << UART0) | (1u << UART1) |
               (1u << GPIO) | (1u << RTC) | (1u << ADC) | (1u << IIC) | (1u << IIS)));

void power_on(uint8 device) {
    switch (group_of(device)) {
        case clock_group::bridge_and_gpio:
            CLKCON |= (1u << device) | GPIO_CLOCK | BRIDGE_CLOCK;
            break;
        case clock_group::own_bit_only:
            CLKCON |= 1u << device;
            break;
        case clock_group::bridge_only:
            CLKCON |= (1u << device) | BRIDGE_CLOCK;
            break;
        case clock_group::none:
            break;
    }
}

void power_off(uint8 device) {
    switch (group_of(device)) {
        case clock_group::bridge_and_gpio:
        case clock_group::bridge_only:
            CLKCON &= ~(1u << device);
            if ((CLKCON & BRIDGE_USERS) == 0) CLKCON &= ~BRIDGE_CLOCK;
            break;
        case clock_group::own_bit_only:
            CLKCON &= ~(1u << device);
            break;
        case clock_group::none:
            break;
    }
}

uint8 power_status(uint8 device) {
    if (device >= 32) return 0;
    return static_cast<uint8>((CLKCON >> device) & 1u);
}
