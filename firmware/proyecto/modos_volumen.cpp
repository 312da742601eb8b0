// Volume mode: the speech's loudness as a percentage, changed in steps of 9 (of 0-63) with
// the push buttons, with a short sample spoken at each new level.
#include "lcd.h"
#include "modos.h"
#include "uda1341ts.h"

namespace {

constexpr uint8 PASO = 9;

// 0-63 shown as 0-100; the remainder is dropped, so only 63 gives 100.
constexpr uint8 porcentaje(uint8 volumen) {
    return static_cast<uint8>(volumen * 100 / VOL_MAX);
}
static_assert(porcentaje(VOL_MAX) == 100 && porcentaje(62) == 98 && porcentaje(5) == 7);

uint8 volumen = 0;  // the level shown, the codec's since the mode was entered

// "Vol: " first; the percentage then covers its fifth (blank) cell.
void dibujarValor(boolean borrarTercera) {
    dibujar_x3(86, 81, BLACK, "Vol: ");
    dibujar_x3_Numeros(182, 81, BLACK, porcentaje(volumen));
    if (borrarTercera && volumen < VOL_MAX)
        dibujar_x3(230, 81, BLACK, " ");  // the third digit cell of 100
}

void informe() {
    hablar("Volumen al ");
    hablarNumeros(porcentaje(volumen));
    hablar("por ciento. ");
}

void atenderBotones() {
    // Both buttons act as the right one.  An event with no button held once the contacts
    // have settled is the bounce of a release (or a press already over): no step, no sample.
    switch (leerGesto()) {
        case GESTO_AMBOS:
        case GESTO_DERECHO:
            volumen = volumen > VOL_MAX - PASO ? VOL_MAX : volumen + PASO;
            break;
        case GESTO_IZQUIERDO:
            volumen = volumen < PASO ? 0 : volumen - PASO;
            break;
        case GESTO_NINGUNO:
            flagPBS = FALSE;
            return;
    }
    dibujarValor(TRUE);
    uda1341ts_setvol(volumen);
    hablar("a.");
    flagPBS = FALSE;
}

}  // namespace

void volumen_modo(void) {
    volumen = uda1341ts_getvol();
    dibujarValor(FALSE);
    hablar("Volumen");
    while (modo == VOLUMEN_MODO) {
        if (flagPBS) atenderBotones();
        dibujarValor(TRUE);
        finDePasada(VOLUMEN_MODO, informe);
    }
}
