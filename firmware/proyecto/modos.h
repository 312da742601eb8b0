// The clock application: its modes, the state they share and the services every mode loop
// calls.  proyecto.cpp holds main, the interrupt handlers and the services; each mode lives in
// a file modos_<name>.cpp of its own.
#pragma once

#include "common_types.h"
#include "interfaz.h"
#include "rtc.h"

// Mode numbers, the same as the icon numbers of interfaz.h.
#define VOLUMEN_MODO 0
#define TEMPORIZADOR_MODO 1
#define CRONOMETRO_MODO 2
#define HORA_MODO 3
#define FECHA_MODO 4
#define ALARMA_MODO 5
#define VOZ_MODO 6
#define MODOS 7

static_assert(VOLUMEN_MODO == VOLUMEN_ICO && TEMPORIZADOR_MODO == TEMPORIZADOR_ICO &&
                  CRONOMETRO_MODO == CRONOMETRO_ICO && HORA_MODO == HORA_ICO &&
                  FECHA_MODO == FECHA_ICO && ALARMA_MODO == ALARMA_ICO && VOZ_MODO == VOZ_ICO,
              "a touched icon's number is the mode it selects");
static_assert(MODOS == NUM_ICONOS, "one tile per mode");

// ---- Shared state (modo and alarmaActiva are declared in interfaz.h) ----------------------
extern uint8 modoAnterior;
extern rtc_time_t rtc_time;    // rewritten by isr_tick once a second
extern rtc_time_t rtc_alarma;  // only hour and min are compared
extern volatile boolean flagTS;
extern volatile boolean flagPBS;
extern volatile boolean flagAlarma;
extern volatile boolean flag1Seg;

// ---- Interrupt handlers ---------------------------------------------------------------------
void isr_tick(void);
void isr_ts(void);
void isr_pbs(void);

// ---- Services of every mode loop ------------------------------------------------------------
// A touch on an icon selects its mode; the console shows where the touch was.
void comprobarTS(void);
// Rings the alarm when it is due, until a button is pressed.
void comprobarAlarma(void);
// Speaks txt with the speaking figure in the voice tile; returns when it has been played.
void hablar(const char* txt);
// Speaks the number as its own utterance, in decimal without leading zeros.
void hablarNumeros(uint8 i);

// The end of every pass of a mode loop: the touch check, the mode's spoken report when the
// voice icon was touched (modo then returns to `propio`), the alarm check.
void finDePasada(uint8 propio, void (*informe)(void));

// Whole-record copy of a date-and-time record that isr_tick may be rewriting: the tick is
// held off for the copy, so the copy is never half from one second and half from the next.
void copiarFecha(rtc_time_t* destino, const rtc_time_t* origen);

// ---- Push-button gestures -------------------------------------------------------------------
enum gesto_t : uint8 {
    GESTO_NINGUNO = 0,    // no button held any more
    GESTO_AMBOS = 1,      // both buttons held
    GESTO_DERECHO = 2,    // the right button alone
    GESTO_IZQUIERDO = 3,  // the left button alone
};
// The buttons held at this moment: right and then left are read.
gesto_t leerGesto(void);

// ---- Field editor ---------------------------------------------------------------------------
// One value under edit: its triple-size cell, its largest value (range 0..max) and where it
// lives in the mode's working copy.
struct campo_t {
    uint16 x;
    uint16 y;
    uint8 max;
    uint8* valor;
};
// Edits the fields in order, each closed by a press of both buttons; right steps up, left
// down, both with wrap-around.  Called when a press of both buttons opened it; nothing else
// runs until the last field is closed.
void editarCampos(const campo_t* campos, uint8 n);

// ---- Icon bar during a count or while ringing -----------------------------------------------
void apagarIconos(void);
// Every tile in normal form, the tile of `seleccionado` framed.
void restaurarIconos(uint8 seleccionado);

// ---- Two-number displays ------------------------------------------------------------------
// Countdown, stopwatch, time and alarm show two two-digit numbers with a ":" between them.
inline constexpr uint16 CELDA_IZQUIERDA_X = 97;  // minutes of a count, hours of a time
inline constexpr uint16 CELDA_DERECHA_X = 169;   // seconds of a count, minutes of a time
inline constexpr uint16 CELDA_Y = 83;
inline constexpr uint16 DOS_PUNTOS_X = 145;
inline constexpr uint16 DOS_PUNTOS_Y = 80;
// izquierda, ":" and derecha in their cells, all in `color`.
void dibujarPar(uint8 izquierda, uint8 derecha, uint8 color);

// A count of minutes and seconds, one step at each tick, with the icon bar dimmed: down to
// 00:00 (descendente) or up to 99:59; a button press stops it earlier.  It starts once the
// starting press is released, and ends with the icons restored (the tile of `propio`
// framed) and the stopping press consumed.
void contar(uint8* mins, uint8* secs, boolean descendente, uint8 propio);

// ---- The modes ------------------------------------------------------------------------------
// Each returns when modo no longer holds its number.
void volumen_modo(void);
void temporizador_modo(void);
void cronometro_modo(void);
void hora_modo(void);
void fecha_modo(void);
void alarma_modo(void);
