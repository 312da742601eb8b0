// The window's mouse and keys, turned into the board's pen and push buttons.
//
// Every change goes onto the board's time line, in the order it comes.  Two rules keep a
// quick click meaningful to the firmware, whose reads wait 30 ms after a press and 100 ms
// after a release before they trust a level: a press lasts at least kShortestPress of
// emulated time, and a new press starts at least kShortestGap after the last release.  A
// release (or a press) that comes sooner is put off until then; later changes of the same
// input follow it, so their order is kept.  A synthetic click whose down and up arrive in
// the same instant is thus still a 100 ms touch.
#pragma once

#include "core/sim_time.h"

namespace sim {
class Board;
enum class Button : unsigned;
}  // namespace sim

namespace sim::front {

class WindowInput {
  public:
    static constexpr Picos kShortestPress = millis(100);
    static constexpr Picos kShortestGap = millis(100);

    explicit WindowInput(Board& board) : board_(board) {}

    // The pen on LCD pixel (x, y): a touch if it was up, a move if it was down.
    void pen_down(unsigned x, unsigned y);
    void pen_up();
    void button(Button b, bool held);

    // The state the last change asked for (the board sees it at or after now).
    bool pen_wanted_down() const { return pen_.down; }

  private:
    // One input's last scheduled change.
    struct Track {
        bool down = false;
        Picos at = 0;
        bool any = false;  // a change has been scheduled
    };
    // When a change of `t` to `down` may happen; records it in `t`.
    Picos schedule_time(Track& t, bool down);

    Board& board_;
    Track pen_;
    Track buttons_[2];
};

}  // namespace sim::front
