// Time mode, the home screen: the current hour and minute, said on entry and on request,
// and set with the field editor.  The working copy `aux` follows the clock at every tick the
// loop sees, so a write keeps the seconds and the date of the last refresh.
#include "lcd.h"
#include "modos.h"

namespace {

constexpr uint16 DOS_PUNTOS_ENTRADA_Y = 83;  // the ":" drawn while the time is first said

rtc_time_t aux = {};

// "Son las" H "horas y " M " minutos.", five utterances, from the clock as it runs.  On
// entry each value is drawn just before it is said.
void decirHora(boolean dibujar) {
    hablar("Son las");
    if (dibujar) dibujar_x3_Numeros(CELDA_IZQUIERDA_X, CELDA_Y, BLACK, rtc_time.hour);
    hablarNumeros(rtc_time.hour);
    if (dibujar) dibujar_x3(DOS_PUNTOS_X, DOS_PUNTOS_ENTRADA_Y, BLACK, ":");
    hablar("horas y ");
    if (dibujar) dibujar_x3_Numeros(CELDA_DERECHA_X, CELDA_Y, BLACK, rtc_time.min);
    hablarNumeros(rtc_time.min);
    hablar(" minutos.");
}

void informe() {
    decirHora(FALSE);
}

void editar() {
    const campo_t campos[] = {
        {CELDA_IZQUIERDA_X, CELDA_Y, 23, &aux.hour},
        {CELDA_DERECHA_X, CELDA_Y, 59, &aux.min},
    };
    editarCampos(campos, 2);
    rtc_puttime(&aux);
    // rtc_time still holds the old time until the next tick.
    dibujar_x3_Numeros(CELDA_IZQUIERDA_X, CELDA_Y, BLACK, rtc_time.hour);
    dibujar_x3_Numeros(CELDA_DERECHA_X, CELDA_Y, BLACK, rtc_time.min);
}

}  // namespace

void hora_modo(void) {
    dibujarInterfaz();  // the main loop draws it for every other mode
    copiarFecha(&aux, &rtc_time);
    decirHora(TRUE);
    while (modo == HORA_MODO) {
        dibujarPar(rtc_time.hour, rtc_time.min, BLACK);
        if (flag1Seg) {
            copiarFecha(&aux, &rtc_time);
            flag1Seg = FALSE;
        }
        if (flagPBS) {
            if (leerGesto() == GESTO_AMBOS)
                editar();
            else
                flagPBS = FALSE;
        }
        finDePasada(HORA_MODO, informe);
    }
}
