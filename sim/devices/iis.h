// IIS interface of the S3C44B0X: IISCON, IISMOD, IISPSR, IISFCON, IISFIF.
//
// Two FIFOs of 8 half-words, transmit and receive.  While the interface runs (IISCON bits 0
// and 1) each channel slot (half a frame: left while LRCK is low, then right) takes one
// half-word from the transmit FIFO to the codec and, when receiving, puts one half-word from
// the codec into the receive FIFO.  The frame rate is the CPU clock / (prescaler A + 1) /
// (256 or 384, IISMOD bit 2): 31 250 frames/s at 64 MHz with IISPSR = 0x77.
//
// The model is lazy: slots are worked off up to the current time (sync) whenever a register
// is touched, an event of its own runs or the run loop ends a step, so the CPU's polling
// costs no events.  Scheduled events exist only while a DMA transfer is being served (one
// per slot) and for an utterance: its first sample, then the check that it has ended.
//
// Utterances.  An utterance starts with the first sample sent after a silence and ends once
// no sample has gone out for 20 ms (the FIFO ran empty, or the interface stopped).  An
// underrun is a slot in which the transmitting interface needed a sample and the FIFO was
// empty, counted only inside an utterance: the slots of a gap that ends the utterance are
// silence, not underruns.
//
// DMA.  With IISCON bit 5 (bit 4) and IISFCON bit 11 (bit 10) the transmit (receive) FIFO
// asks BDMA0 for a transfer whenever it has room (a sample waiting); the DMA moves the
// half-words through the bus, so its writes arrive here as writes of IISFIF.
//
// The codec's ADC delivers the samples given to set_input, then silence (zeros).
//
// Pins and formats.  The samples reach the codec only through IISLRCK, IISDO, IISCLK (PC0,
// PC1, PC3 in function 3) and CODECLK (PE8 in function 2), and it decodes them only when
// IISMOD and IISPSR agree with its status register (sent over L3): master mode, 16 bits a
// channel, a 32 or 48 fs bit clock, CODECLK at the codec's 256/384/512 fs, IIS or
// MSB-justified format as the codec expects.  Otherwise the samples the listeners get are
// what the codec decodes: zeros when it has no clocks or cannot lock, the bits it does take
// when the format or sizes disagree (distortion).  Each new disagreement is a board report
// at the first sample sent under it.  Receiving needs IISDI (PC2) as well.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "../core/device.h"
#include "../core/timeline.h"

namespace sim {

class Bdma;
class Board;
class Ports;
class Uda1341ts;

class Iis : public Device {
  public:
    static constexpr unsigned kFifoDepth = 8;
    static constexpr Picos kUtteranceGap = millis(20);

    explicit Iis(Board& board);
    const char* name() const override { return "iis"; }
    std::uint32_t read(std::uint32_t addr, unsigned size) override;
    void write(std::uint32_t addr, std::uint32_t value, unsigned size) override;
    Picos stable_until(std::uint32_t addr) override;
    bool read_is_pure(std::uint32_t offset) const override;
    void reset() override;
    RegisterTable registers() const override;

    // How the samples sent reach the codec: as sent, or as a disagreement of pins, clocks
    // or format makes it decode them (with the reason).
    struct Link {
        enum Kind { Exact, Silence, EightBits, HalfSlot, LateBit, EarlyBit } kind = Exact;
        std::string what;
    };
    Link link() const;

    // Works off every slot up to now (recorders call it before they look).
    void sync();
    // BDMA0 was reprogrammed: the FIFOs ask it again.
    void dma_changed();

    // A sample the interface sent to the codec: its slot's time and channel (0 left), the
    // value on IISDO, and the value the codec decodes from it (see Pins and formats).
    struct Sample {
        Picos when;
        unsigned channel;
        std::int16_t value;
        std::int16_t heard;
        // Slots since the utterance's previous sample in which the FIFO had none (the
        // underruns this sample ends); 0 for an utterance's first sample.
        std::uint64_t missed = 0;
    };
    void on_sample(std::function<void(const Sample&)> fn);
    // Called when an utterance has ended, with the instant it ended (20 ms after its last
    // sample).
    void on_utterance_end(std::function<void(Picos)> fn);

    // The slot clock as the pins show it: a slot's length (rounded to the picosecond), its
    // bit clocks (8, 16 or 24: IISMOD's 16, 32 or 48 fs), and whether the MSB comes with
    // the LRCK edge (MSB-justified) rather than one bit clock after it (IIS format).
    Picos slot_period() const;
    unsigned slot_bits() const;
    bool msb_justified() const;

    // Frames per second from IISPSR, IISMOD and the CPU clock.
    double frame_rate() const;
    bool running() const;
    bool playing() const { return playing_; }
    std::uint64_t underruns() const { return underruns_; }
    std::uint64_t utterances_ended() const { return utterances_ended_; }
    std::uint64_t samples_sent() const { return samples_sent_; }
    std::uint64_t receive_overruns() const { return rx_overruns_; }
    unsigned tx_count() const { return static_cast<unsigned>(tx_.size()); }
    unsigned rx_count() const { return static_cast<unsigned>(rx_.size()); }

    // Samples the codec's ADC delivers from now on (channel-interleaved), then zeros.
    void set_input(std::vector<std::int16_t> samples);

    // The registers, FIFOs, the slot clock's anchor, the utterance under way and the counts;
    // the link to the codec is worked out again after loading.
    void state(StateIo& io) override {
        io(con_, mod_, psr_, fcon_, tx_, rx_, last_rx_, was_running_, anchor_, next_slot_,
           next_slot_at_, period_num_, period_den_, channel_, syncing_, playing_, last_sent_,
           gap_slots_, underruns_, utterances_ended_, samples_sent_, rx_overruns_, dma_event_,
           end_event_, link_status0_, reported_link_, last_sent_value_, input_, input_pos_);
        if (io.loading()) {
            link_dirty_ = true;
            rx_pins_known_ = false;
            set_next_slot(next_slot_);
        }
    }

  private:
    bool transmitting() const;
    bool receiving() const;
    bool tx_dma() const;
    bool rx_dma() const;
    Picos slot_time(std::uint64_t k) const;  // slot k after the anchor
    // The first slot not yet worked off is kept with its time: the FIFO's status is read on
    // every poll, and working the time out is a 128-bit division.  The next slot's time
    // follows from the last one's by adding a period (its quotient and remainder of num /
    // den), the same as the division gives.
    Picos next_slot_time() const { return next_slot_at_; }
    void set_next_slot(std::uint64_t k);
    void reanchor();  // after a change of rate or of running
    void process_slot(Picos when);
    void skip_quiet_slots(Picos until);
    void send(Picos when);
    void serve_dma();
    void schedule_dma();
    void schedule_start();
    void schedule_end_check(Picos when);
    void end_check();
    void write_register(std::uint32_t offset, std::uint32_t value);
    std::int16_t as_decoded(std::int16_t v);

    Board& board_;
    Timeline& time_;
    std::uint32_t con_ = 0, mod_ = 0, psr_ = 0, fcon_ = 0;
    std::deque<std::uint16_t> tx_, rx_;
    std::uint16_t last_rx_ = 0;

    // Slot clock: slot k (k >= 1) is at anchor_ + k x period; next_slot_ is the first one
    // not yet worked off.  Only meaningful while running.
    bool was_running_ = false;
    Picos anchor_ = 0;
    std::uint64_t next_slot_ = 1;
    Picos next_slot_at_ = 0;                         // slot_time(next_slot_)
    std::uint64_t next_slot_rem_ = 0;                // (next_slot_ x num) mod den
    std::uint64_t period_num_ = 1, period_den_ = 1;  // slot period in ps = num / den
    unsigned channel_ = 0;                           // channel of the next slot

    bool syncing_ = false;
    bool playing_ = false;
    Picos last_sent_ = 0;
    std::uint64_t gap_slots_ = 0;  // empty transmit slots since the last sample sent
    std::uint64_t underruns_ = 0, utterances_ended_ = 0, samples_sent_ = 0, rx_overruns_ = 0;
    enum EventKind : std::uint32_t { kDma, kEndCheck };
    Timeline::Owner owner_ = 0;
    Timeline::EventId dma_event_ = 0, end_event_ = 0;

    bool link_dirty_ = true;  // the pins, registers or codec settings may have changed
    // Whether PC0-PC3 are the interface's (receiving needs IISDI too), known until port C's
    // configuration is written.
    bool rx_pins_known_ = false, rx_pins_ = false;
    Link link_;
    std::uint8_t link_status0_ = 0;  // the codec's status the link was worked out for
    std::string reported_link_;
    std::uint16_t last_sent_value_ = 0;

    std::vector<std::int16_t> input_;
    std::size_t input_pos_ = 0;

    // The peers on every slot's path, found once (Board::part looks them up by type).
    Bdma& bdma();
    Uda1341ts& codec();
    Bdma* bdma_ = nullptr;
    Uda1341ts* codec_ = nullptr;
    Ports& ports_;

    std::vector<std::function<void(const Sample&)>> sample_listeners_;
    std::vector<std::function<void(Picos)>> end_listeners_;
};

}  // namespace sim
