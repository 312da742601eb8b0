// Alarm mode: the alarm time, said with the armed state on entry and on request, set with
// the field editor and armed or disarmed with the left button.  The alarm itself is found by
// isr_tick and rung by comprobarAlarma in whatever mode runs.
#include "lcd.h"
#include "modos.h"
#include "pbs.h"

namespace {

rtc_time_t aux = {};  // the editor's copy, taken once on entry

void informe() {
    if (!alarmaActiva) {
        hablar("Alarma no programada. ");
        return;
    }
    hablar("Alarma programada a las ");
    hablarNumeros(rtc_alarma.hour);
    hablar("horas y ");
    hablarNumeros(rtc_alarma.min);
    hablar("minutos. ");
}

void editar() {
    const campo_t campos[] = {
        {CELDA_IZQUIERDA_X, CELDA_Y, 23, &aux.hour},
        {CELDA_DERECHA_X, CELDA_Y, 59, &aux.min},
    };
    editarCampos(campos, 2);
    copiarFecha(&rtc_alarma, &aux);  // isr_tick compares it: never half old, half new
}

void conmutarAlarma() {
    if (alarmaActiva) {
        alarmaActiva = FALSE;
        hablar("Alarma desactivada. ");
    } else {
        alarmaActiva = TRUE;
        hablar("Alarma activada. ");
    }
    dibujarInterfaz();  // the bell in its new colour; the values are redrawn by the loop
}

}  // namespace

void alarma_modo(void) {
    copiarFecha(&aux, &rtc_alarma);
    dibujarPar(rtc_alarma.hour, rtc_alarma.min, BLACK);
    informe();
    while (modo == ALARMA_MODO) {
        if (flagPBS) {
            if (leerGesto() == GESTO_AMBOS) editar();
            // Read afresh: the left button of the editor's closing press, still held, also
            // toggles the alarm.
            if (pb_status(PB_LEFT) == PB_DOWN) conmutarAlarma();
            flagPBS = FALSE;
        }
        dibujarPar(rtc_alarma.hour, rtc_alarma.min, BLACK);
        finDePasada(ALARMA_MODO, informe);
    }
}
