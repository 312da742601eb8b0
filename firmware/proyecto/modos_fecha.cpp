// Date mode: day, month and two-digit year, said on entry and on request, and set with the
// field editor.  The ranges are those of the editor alone (day 0-31, month 0-12): the date
// is not checked, and the day of the week is kept as it was.
#include "lcd.h"
#include "modos.h"

namespace {

constexpr uint16 DIA_X = 67;
constexpr uint16 BARRA1_X = 115;
constexpr uint16 MES_X = 139;
constexpr uint16 BARRA2_X = 187;
constexpr uint16 ANO_X = 211;
constexpr uint16 FECHA_Y = 83;

rtc_time_t aux = {};

void dibujarFecha(uint8 dia, uint8 mes, uint8 ano) {
    dibujar_x3_Numeros(DIA_X, FECHA_Y, BLACK, dia);
    dibujar_x3(BARRA1_X, FECHA_Y, BLACK, "/");
    dibujar_x3_Numeros(MES_X, FECHA_Y, BLACK, mes);
    dibujar_x3(BARRA2_X, FECHA_Y, BLACK, "/");
    dibujar_x3_Numeros(ANO_X, FECHA_Y, BLACK, ano);
}

// "Hoy es el" D " del mes " M " del año " A, six utterances, from the clock as it runs.  On
// entry each value is drawn just before it is said.
void decirFecha(boolean dibujar) {
    hablar("Hoy es el");
    if (dibujar) dibujar_x3_Numeros(DIA_X, FECHA_Y, BLACK, rtc_time.mday);
    hablarNumeros(rtc_time.mday);
    if (dibujar) dibujar_x3(BARRA1_X, FECHA_Y, BLACK, "/");
    hablar(" del mes ");
    if (dibujar) dibujar_x3_Numeros(MES_X, FECHA_Y, BLACK, rtc_time.mon);
    hablarNumeros(rtc_time.mon);
    if (dibujar) dibujar_x3(BARRA2_X, FECHA_Y, BLACK, "/");
    hablar(" del a\xf1o ");
    if (dibujar) dibujar_x3_Numeros(ANO_X, FECHA_Y, BLACK, rtc_time.year);
    hablarNumeros(rtc_time.year);
}

void informe() {
    decirFecha(FALSE);
}

void editar() {
    const campo_t campos[] = {
        {DIA_X, FECHA_Y, 31, &aux.mday},
        {MES_X, FECHA_Y, 12, &aux.mon},
        {ANO_X, FECHA_Y, 99, &aux.year},
    };
    editarCampos(campos, 3);
    rtc_puttime(&aux);
    dibujar_x3_Numeros(DIA_X, FECHA_Y, BLACK, aux.mday);
    dibujar_x3_Numeros(MES_X, FECHA_Y, BLACK, aux.mon);
    dibujar_x3_Numeros(ANO_X, FECHA_Y, BLACK, aux.year);
}

}  // namespace

void fecha_modo(void) {
    copiarFecha(&aux, &rtc_time);
    decirFecha(TRUE);
    while (modo == FECHA_MODO) {
        dibujarFecha(rtc_time.mday, rtc_time.mon, rtc_time.year);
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
        finDePasada(FECHA_MODO, informe);
    }
}
