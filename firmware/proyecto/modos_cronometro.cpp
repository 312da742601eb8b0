// Stopwatch mode: minutes and seconds counted up from 00:00, started with the left button,
// stopped with any button (the time reached is spoken), reset with both buttons.
#include "modos.h"

namespace {

void informe() {
    hablar("Cronometro");
}

void cuentaAdelante(uint8* mins, uint8* secs) {
    contar(mins, secs, FALSE, CRONOMETRO_MODO);
    hablar("Cronometro acabado en ");
    hablarNumeros(*mins);
    hablar(" minutos y ");
    hablarNumeros(*secs);
    hablar(" segundos. ");
}

}  // namespace

void cronometro_modo(void) {
    // Local: every entry starts from 00:00 and leaving drops the count.
    uint8 mins = 0;
    uint8 secs = 0;
    dibujarPar(mins, secs, GRIS_DETENIDO);
    hablar("Cronometro");
    while (modo == CRONOMETRO_MODO) {
        if (flagPBS) {
            switch (leerGesto()) {
                case GESTO_AMBOS:
                    mins = 0;
                    secs = 0;
                    break;
                case GESTO_IZQUIERDO:
                    cuentaAdelante(&mins, &secs);  // a stopped count goes on from its value
                    break;
                default:
                    break;
            }
            flagPBS = FALSE;
            dibujarPar(mins, secs, GRIS_DETENIDO);
        }
        finDePasada(CRONOMETRO_MODO, informe);
    }
}
