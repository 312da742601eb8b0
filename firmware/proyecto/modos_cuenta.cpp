// The count shared by the countdown and the stopwatch: one step per second until its end or
// a button press.  Only the tick and the buttons are looked at while it runs; touches and a
// due alarm wait for the mode's next pass.
#include "lcd.h"
#include "modos.h"
#include "pbs.h"

namespace {

constexpr uint8 MAX_MINUTOS = 99;
constexpr uint8 MAX_SEGUNDOS = 59;

boolean alFinal(uint8 mins, uint8 secs, boolean descendente) {
    if (descendente) return mins == 0 && secs == 0;
    return mins == MAX_MINUTOS && secs == MAX_SEGUNDOS;
}

void unPaso(uint8* mins, uint8* secs, boolean descendente) {
    if (descendente) {
        if (*secs == 0) {
            --*mins;
            *secs = MAX_SEGUNDOS;
        } else {
            --*secs;
        }
    } else {
        if (*secs == MAX_SEGUNDOS) {
            ++*mins;
            *secs = 0;
        } else {
            ++*secs;
        }
    }
}

}  // namespace

void contar(uint8* mins, uint8* secs, boolean descendente, uint8 propio) {
    pb_wait_any_keyup();
    flagPBS = FALSE;
    apagarIconos();
    // A tick raised while the count was stopped is still pending: the first step may come
    // at once.
    while (!alFinal(*mins, *secs, descendente) && flagPBS == FALSE) {
        if (flag1Seg) {
            unPaso(mins, secs, descendente);
            flag1Seg = FALSE;
            dibujarPar(*mins, *secs, BLACK);
        }
    }
    restaurarIconos(propio);
    flagPBS = FALSE;  // the press that stopped the count; no wait for its release
}
