// The talking clock: start-up, the main loop that runs one mode at a time, the three
// interrupt handlers that turn board events into flags, and the services every mode calls.
//
// There is one thread, the main loop; the handlers only set flags, refresh the time record
// and acknowledge their source.  Every wait is a busy poll, and speech blocks the loop for
// the whole sentence.
#include "iis.h"
#include "lcd.h"
#include "modos.h"
#include "pbs.h"
#include "rtc.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "sintesisVoz.h"
#include "system.h"
#include "timers.h"
#include "ts.h"
#include "uart.h"
#include "uda1341ts.h"

// ---- Global state: zero at load, so every flag starts FALSE -------------------------------
uint8 modo = 0;
uint8 modoAnterior = 0;
volatile boolean alarmaActiva = FALSE;
rtc_time_t rtc_time = {};
rtc_time_t rtc_alarma = {};
volatile boolean flagTS = FALSE;
volatile boolean flagPBS = FALSE;
volatile boolean flagAlarma = FALSE;
volatile boolean flag1Seg = FALSE;

namespace {

constexpr uint8 TICKS_POR_SEGUNDO = 127;  // one tick every (127 + 1)/128 s
constexpr uint8 VOLUMEN_INICIAL = VOL_MED;

// A tile of the icon bar, by number.
uint16 iconoX(uint8 i) {
    return posiciones[2 * i];
}
uint16 iconoY(uint8 i) {
    return posiciones[2 * i + 1];
}
const char* iconoTexto(uint8 i) {
    return descripciones + 5 * i;
}

// Keeps the compiler from moving memory accesses across this point; the interrupt mask
// writes around a copy are volatile, the copy itself is not.
inline void barrera() {
    asm volatile("" ::: "memory");
}

// Holds the tick interrupt off; a tick that falls due meanwhile stays pending and is taken
// by soltarTick.  INTMSK changes only in the main program, so the saved word is still right
// when it is put back.
uint32 retenerTick() {
    const uint32 mascara = INTMSK;
    INTMSK = mascara | BIT_TICK;
    barrera();
    return mascara;
}

void soltarTick(uint32 mascara) {
    barrera();
    INTMSK = mascara;
}

// Decimal digits of i, written backwards into the end of buf; returns the first digit.
char* aDecimal(uint8 i, char* buf, uint32 size) {
    char* p = buf + size - 1;
    *p = '\0';
    do {
        *--p = static_cast<char>('0' + i % 10);
        i /= 10;
    } while (i != 0);
    return p;
}

void trazaCambioDeModo() {
    uart0_puts("Se ha cambiado de modo  ");
    uart0_putint(modoAnterior);
    uart0_puts(" a modo  ");
    uart0_putint(modo);
    uart0_puts("\n");
    uart0_puts("ModoAnterior ahora es   ");
    uart0_putint(modoAnterior);
    uart0_puts("\n");
}

// The first icon, in icon order, whose 36x48 tile contains (x, y), or MODOS for none.
uint8 iconoEn(uint16 x, uint16 y) {
    for (uint8 i = 0; i < MODOS; i++) {
        if (iconoX(i) <= x && x <= iconoX(i) + ICONO_ANCHO - 1 && iconoY(i) <= y &&
            y <= iconoY(i) + ICONO_ALTO - 1)
            return i;
    }
    return MODOS;
}

void iniciar() {
    sys_init();
    uart0_init();
    lcd_init();
    uda1341ts_init();
    timers_init();
    rtc_init();
    ts_init();  // the user calibrates the touch panel here
    pbs_init();
    iis_init(IIS_POLLING);

    modo = HORA_MODO;
    modoAnterior = modo;

    lcd_on();
    dibujarInterfaz();

    ts_on();
    ts_open(isr_ts);
    pbs_open(isr_pbs);
    rtc_open(isr_tick, TICKS_POR_SEGUNDO);

    // The handlers run from here on.  The tick handler reads the clock too, and its
    // rtc_gettime would close the clock's access half-way through this one.
    const uint32 mascara = retenerTick();
    rtc_gettime(&rtc_time);
    soltarTick(mascara);
    copiarFecha(&rtc_alarma, &rtc_time);
    alarmaActiva = FALSE;

    uda1341ts_setvol(VOLUMEN_INICIAL);
    hablar("Bienvenido. ");
}

void ejecutarModo() {
    switch (modo) {
        case VOLUMEN_MODO:
            volumen_modo();
            break;
        case TEMPORIZADOR_MODO:
            temporizador_modo();
            break;
        case CRONOMETRO_MODO:
            cronometro_modo();
            break;
        case HORA_MODO:
            hora_modo();
            break;
        case FECHA_MODO:
            fecha_modo();
            break;
        case ALARMA_MODO:
            alarma_modo();
            break;
        case VOZ_MODO:
            modo = modoAnterior;
            break;
        default:
            modo = HORA_MODO;
            break;
    }
}

}  // namespace

// The monitor enters the image at its first byte: clock.ld puts .text.main there.
__attribute__((section(".text.main"))) int main(void) {
    iniciar();
    for (;;) {
        // modoAnterior keeps the start mode, so every mode but the time mode is entered
        // with the trace and a fresh interface; the time mode draws its own.
        if (modo != modoAnterior) {
            trazaCambioDeModo();
            dibujarInterfaz();
        }
        // Events from before the mode starts are dropped; a due alarm is kept.
        flagPBS = FALSE;
        flagTS = FALSE;
        flag1Seg = FALSE;
        ejecutarModo();
    }
}

// ---- Interrupt handlers ---------------------------------------------------------------------

__attribute__((interrupt("IRQ"))) void isr_tick(void) {
    rtc_gettime(&rtc_time);
    flag1Seg = TRUE;
    // Seconds and date are not compared: every tick of the alarm minute raises the flag.
    if (alarmaActiva && rtc_time.hour == rtc_alarma.hour && rtc_time.min == rtc_alarma.min)
        flagAlarma = TRUE;
    I_ISPC = BIT_TICK;
}

__attribute__((interrupt("IRQ"))) void isr_ts(void) {
    flagTS = TRUE;
    I_ISPC = BIT_TS;
}

__attribute__((interrupt("IRQ"))) void isr_pbs(void) {
    flagPBS = TRUE;
    // Both lines' pending bits, whichever button fired: one press is one event.
    EXTINTPND = BIT_RIGHTPB;
    EXTINTPND = BIT_LEFTPB;
    I_ISPC = BIT_PB;
}

// ---- Services -------------------------------------------------------------------------------

void copiarFecha(rtc_time_t* destino, const rtc_time_t* origen) {
    const uint32 mascara = retenerTick();
    *destino = *origen;
    soltarTick(mascara);
}

void comprobarTS(void) {
    if (flagTS != TRUE) return;
    uint16 x, y;
    ts_getpos(&x, &y);
    uart0_puts(" TS (");
    uart0_putint(x);
    uart0_puts(", ");
    uart0_putint(y);
    uart0_puts(")\n");
    const uint8 icono = iconoEn(x, y);
    if (icono < MODOS) modo = icono;
    flagTS = FALSE;
}

void comprobarAlarma(void) {
    if (flagAlarma != TRUE) return;
    const uint8 volumen = uda1341ts_getvol();
    uda1341ts_setvol(VOL_MAX);
    dibujarInterfaz();
    dibujar_x3(86, 81, BLACK, "ALARMA");
    apagarIconos();
    // Each "rr" is a whole sentence: a press ends the ringing at the end of one.
    while (flagPBS == FALSE) hablar("rr");
    dibujarInterfaz();
    uda1341ts_setvol(volumen);
    // Disarmed before the flag is cleared, so a tick in between cannot raise it again.
    alarmaActiva = FALSE;
    flagAlarma = FALSE;
    flagPBS = FALSE;
}

void hablar(const char* txt) {
    dibujaIcono(iconoX(VOZ_ICO), iconoY(VOZ_ICO), BLACK, HABLANDO_ICO, iconoTexto(VOZ_ICO));
    // The engine takes a char* but only reads the text: it works on copies of its own.
    iis_textToSpeech(const_cast<char*>(txt));
    dibujaIcono(iconoX(VOZ_ICO), iconoY(VOZ_ICO), WHITE, VOZ_ICO, iconoTexto(VOZ_ICO));
}

void hablarNumeros(uint8 i) {
    char buf[12];
    hablar(aDecimal(i, buf, sizeof buf));
}

void finDePasada(uint8 propio, void (*informe)(void)) {
    comprobarTS();
    if (modo == VOZ_MODO) {
        informe();
        modo = propio;
    }
    comprobarAlarma();
}

// The contacts bounce for a few milliseconds after a press and after a release, and every
// bounce is a falling edge that raises flagPBS again.  So the levels are read only once the
// contacts have settled, PB_KEYDOWN_DELAY after the event was seen: the edges of the press's
// bounce then all come before the caller clears the flag, and a flag raised by the bounce of
// a release finds no button held.
gesto_t leerGesto(void) {
    sw_delay_ms(PB_KEYDOWN_DELAY);
    const boolean derecho = pb_status(PB_RIGHT) == PB_DOWN;
    const boolean izquierdo = pb_status(PB_LEFT) == PB_DOWN;
    if (derecho && izquierdo) return GESTO_AMBOS;
    if (derecho) return GESTO_DERECHO;
    if (izquierdo) return GESTO_IZQUIERDO;
    return GESTO_NINGUNO;
}

void editarCampos(const campo_t* campos, uint8 n) {
    flagPBS = FALSE;
    for (uint8 k = 0; k < n; k++) {
        for (uint8 j = 0; j < n; j++) {
            if (j != k)
                dibujar_x3_Numeros(campos[j].x, campos[j].y, GRIS_APAGADO, *campos[j].valor);
        }
        const campo_t& campo = campos[k];
        boolean siguiente = FALSE;
        while (!siguiente) {
            dibujar_x3_Numeros(campo.x, campo.y, BLACK, *campo.valor);
            if (flagPBS) {
                switch (leerGesto()) {
                    case GESTO_AMBOS:
                        siguiente = TRUE;
                        break;
                    case GESTO_DERECHO:
                        *campo.valor = static_cast<uint8>((*campo.valor + 1) % (campo.max + 1));
                        break;
                    case GESTO_IZQUIERDO:
                        *campo.valor = *campo.valor == 0 ? campo.max : *campo.valor - 1;
                        break;
                    case GESTO_NINGUNO:
                        break;
                }
                flagPBS = FALSE;
            }
        }
    }
}

void apagarIconos(void) {
    for (uint8 i = 0; i < NUM_ICONOS; i++) apagaIcono(iconoX(i), iconoY(i), i, iconoTexto(i));
}

void restaurarIconos(uint8 seleccionado) {
    for (uint8 i = 0; i < NUM_ICONOS; i++)
        dibujaIcono(iconoX(i), iconoY(i), i == seleccionado ? BLACK : WHITE, i, iconoTexto(i));
}

void dibujarPar(uint8 izquierda, uint8 derecha, uint8 color) {
    dibujar_x3_Numeros(CELDA_IZQUIERDA_X, CELDA_Y, color, izquierda);
    dibujar_x3(DOS_PUNTOS_X, DOS_PUNTOS_Y, color, ":");
    dibujar_x3_Numeros(CELDA_DERECHA_X, CELDA_Y, color, derecha);
}
