// Countdown timer mode: a preset of minutes and seconds, set with the field editor, counted
// down to 00:00 with the left button and paused with any button.
#include "modos.h"

namespace {

constexpr uint8 MINUTOS_INICIALES = 5;

void informe() {
    hablar("Temporizador");
}

// Runs the count from the time shown and says how it ended.
void cuentaAtras(uint8* mins, uint8* secs) {
    contar(mins, secs, TRUE, TEMPORIZADOR_MODO);
    if (*mins == 0 && *secs == 0) {
        *mins = MINUTOS_INICIALES;
        hablar("Temporizador acabado. ");
    } else {
        hablar("Temporizador pausado. ");
    }
}

}  // namespace

void temporizador_modo(void) {
    // Local: every entry starts from 05:00 and leaving drops a paused count.
    uint8 mins = MINUTOS_INICIALES;
    uint8 secs = 0;
    const campo_t campos[] = {
        {CELDA_IZQUIERDA_X, CELDA_Y, 99, &mins},
        {CELDA_DERECHA_X, CELDA_Y, 59, &secs},
    };
    dibujarPar(mins, secs, GRIS_DETENIDO);
    hablar("Temporizador");
    while (modo == TEMPORIZADOR_MODO) {
        if (flagPBS) {
            switch (leerGesto()) {
                case GESTO_AMBOS:
                    editarCampos(campos, 2);  // the edited time is the new preset
                    break;
                case GESTO_IZQUIERDO:
                    cuentaAtras(&mins, &secs);
                    break;
                default:
                    flagPBS = FALSE;
                    break;
            }
            dibujarPar(mins, secs, GRIS_DETENIDO);
        }
        finDePasada(TEMPORIZADOR_MODO, informe);
    }
}
