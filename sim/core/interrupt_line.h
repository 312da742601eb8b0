// The wire from a device to an interrupt controller's input.
//
// A device model does not know which source number its requests have on this board: the
// board's description lists them, and hands the device one InterruptLine per request line,
// bound to the controller.  The device raises its lines; the controller latches them.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// What takes the requests (the chip's interrupt controller).
class InterruptInputs {
  public:
    virtual ~InterruptInputs() = default;
    // An edge on input n: latched until the handler clears it.
    virtual void request(unsigned source) = 0;
    // A held (level) request on input n: asserted while `active`.
    virtual void set_level(unsigned source, bool active) = 0;
};

class InterruptLine {
  public:
    InterruptLine() = default;
    InterruptLine(InterruptInputs& inputs, unsigned source) : inputs_(&inputs), source_(source) {}

    // An edge (a timer's underflow, a conversion done).  An unconnected line does nothing.
    void raise() const {
        if (inputs_ != nullptr) inputs_->request(source_);
    }
    // A level held by the device (a level-triggered pin).
    void hold(bool active) const {
        if (inputs_ != nullptr) inputs_->set_level(source_, active);
    }
    unsigned source() const { return source_; }
    bool connected() const { return inputs_ != nullptr; }

  private:
    InterruptInputs* inputs_ = nullptr;
    unsigned source_ = 0;
};

using InterruptLines = std::vector<InterruptLine>;

// The lines a model was built with, checked against the number it has: a description row
// with another number is a fault of the board's description.
inline const InterruptLines& expect_lines(const InterruptLines& lines, std::size_t n,
                                          const char* device) {
    if (lines.size() != n)
        throw std::logic_error(std::string(device) + " has " + std::to_string(n) +
                               " interrupt lines, the board's description gives " +
                               std::to_string(lines.size()));
    return lines;
}

}  // namespace sim
