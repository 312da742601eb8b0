// Spanish text-to-speech by concatenated syllables.
//
// Three passes, each into a buffer of its own, then playback:
//   1. faseMonolitera: every Latin-1 byte is mapped onto a small alphabet (lower-case letters
//      without "v", digits, " ", ",", ".", ñ, ü, and "-" for a byte to drop);
//   2. faseBilitera:   Spanish spelling becomes a phonetic text with one symbol per sound
//      (k, z, j, H for "ch", y for "ll", R for the strong r, N for ñ), digits become words;
//   3. getSyllableId:  the phonetic text is cut greedily into syllables, and each syllable's
//      recording in the sound bank is played as soon as it is cut.
#include "sintesisVoz.h"

#include "common_types.h"
#include "iis.h"

// ---------------------------------------------------------------------------------------------
// Syllable inventory
// ---------------------------------------------------------------------------------------------

// Each member is the phonetic spelling of its syllable, except "do", which is Do.  The order
// is: the vowels a e i o u; the consonants alone in the consonant order b d f g j k l m n N p r
// R s t x y z H; every consonant with every vowel; the onsets bl br fl fr gl gr kl kr pl pr tr
// dr with every vowel; the three breaks.
enum syllableId_t : uint8 {
    a,
    e,
    i,
    o,
    u,
    b,
    d,
    f,
    g,
    j,
    k,
    l,
    m,
    n,
    N,
    p,
    r,
    R,
    s,
    t,
    x,
    y,
    z,
    H,
    ba,
    be,
    bi,
    bo,
    bu,
    da,
    de,
    di,
    Do,
    du,
    fa,
    fe,
    fi,
    fo,
    fu,
    ga,
    ge,
    gi,
    go,
    gu,
    ja,
    je,
    ji,
    jo,
    ju,
    ka,
    ke,
    ki,
    ko,
    ku,
    la,
    le,
    li,
    lo,
    lu,
    ma,
    me,
    mi,
    mo,
    mu,
    na,
    ne,
    ni,
    no,
    nu,
    Na,
    Ne,
    Ni,
    No,
    Nu,
    pa,
    pe,
    pi,
    po,
    pu,
    ra,
    re,
    ri,
    ro,
    ru,
    Ra,
    Re,
    Ri,
    Ro,
    Ru,
    sa,
    se,
    si,
    so,
    su,
    ta,
    te,
    ti,
    to,
    tu,
    xa,
    xe,
    xi,
    xo,
    xu,
    ya,
    ye,
    yi,
    yo,
    yu,
    za,
    ze,
    zi,
    zo,
    zu,
    Ha,
    He,
    Hi,
    Ho,
    Hu,
    bla,
    ble,
    bli,
    blo,
    blu,
    bra,
    bre,
    bri,
    bro,
    bru,
    fla,
    fle,
    fli,
    flo,
    flu,
    fra,
    fre,
    fri,
    fro,
    fru,
    gla,
    gle,
    gli,
    glo,
    glu,
    gra,
    gre,
    gri,
    gro,
    gru,
    kla,
    kle,
    kli,
    klo,
    klu,
    kra,
    kre,
    kri,
    kro,
    kru,
    pla,
    ple,
    pli,
    plo,
    plu,
    pra,
    pre,
    pri,
    pro,
    pru,
    tra,
    tre,
    tri,
    tro,
    tru,
    dra,
    dre,
    dri,
    dro,
    dru,
    espacio,
    coma,
    punto
};

static constexpr uint8 NUM_SILABAS = 182;

// The symbol orders that number the syllables: vowel position v, consonant position p,
// onset position k.
static constexpr char VOCALES[] = "aeiou";
static constexpr char CONSONANTES[] = "bdfgjklmnNprRstxyzH";
static constexpr uint8 NUM_GRUPOS = 12;
static constexpr char GRUPOS[NUM_GRUPOS][3] = {"bl", "br", "fl", "fr", "gl", "gr",
                                               "kl", "kr", "pl", "pr", "tr", "dr"};

static constexpr uint8 PRIMERA_CONSONANTE = 5;      // 5 + p
static constexpr uint8 PRIMERA_SILABA_CV = 24;      // 24 + 5 p + v
static constexpr uint8 PRIMERA_SILABA_GRUPO = 119;  // 119 + 5 k + v

static constexpr uint8 silabaConsonante(uint8 pos) {
    return PRIMERA_CONSONANTE + pos;
}
static constexpr uint8 silabaCV(uint8 pos, uint8 vocal) {
    return PRIMERA_SILABA_CV + 5 * pos + vocal;
}
static constexpr uint8 silabaGrupo(uint8 grupo, uint8 vocal) {
    return PRIMERA_SILABA_GRUPO + 5 * grupo + vocal;
}

// Every member checked against the numbering formulas.  The tables arrange the members by
// their spelling (row: consonant or onset, column: vowel), independently of the enum's order.
static constexpr bool inventarioCumpleFormulas() {
    constexpr syllableId_t vocales[5] = {a, e, i, o, u};
    constexpr syllableId_t consonantes[19] = {b, d, f, g, j, k, l, m, n, N,
                                              p, r, R, s, t, x, y, z, H};
    constexpr syllableId_t cv[19][5] = {
        {ba, be, bi, bo, bu}, {da, de, di, Do, du}, {fa, fe, fi, fo, fu}, {ga, ge, gi, go, gu},
        {ja, je, ji, jo, ju}, {ka, ke, ki, ko, ku}, {la, le, li, lo, lu}, {ma, me, mi, mo, mu},
        {na, ne, ni, no, nu}, {Na, Ne, Ni, No, Nu}, {pa, pe, pi, po, pu}, {ra, re, ri, ro, ru},
        {Ra, Re, Ri, Ro, Ru}, {sa, se, si, so, su}, {ta, te, ti, to, tu}, {xa, xe, xi, xo, xu},
        {ya, ye, yi, yo, yu}, {za, ze, zi, zo, zu}, {Ha, He, Hi, Ho, Hu}};
    constexpr syllableId_t grupos[12][5] = {
        {bla, ble, bli, blo, blu}, {bra, bre, bri, bro, bru}, {fla, fle, fli, flo, flu},
        {fra, fre, fri, fro, fru}, {gla, gle, gli, glo, glu}, {gra, gre, gri, gro, gru},
        {kla, kle, kli, klo, klu}, {kra, kre, kri, kro, kru}, {pla, ple, pli, plo, plu},
        {pra, pre, pri, pro, pru}, {tra, tre, tri, tro, tru}, {dra, dre, dri, dro, dru}};
    for (uint8 v = 0; v < 5; v++) {
        if (vocales[v] != v) return false;
    }
    for (uint8 pos = 0; pos < 19; pos++) {
        if (consonantes[pos] != silabaConsonante(pos)) return false;
        for (uint8 v = 0; v < 5; v++) {
            if (cv[pos][v] != silabaCV(pos, v)) return false;
        }
    }
    for (uint8 grupo = 0; grupo < NUM_GRUPOS; grupo++) {
        for (uint8 v = 0; v < 5; v++) {
            if (grupos[grupo][v] != silabaGrupo(grupo, v)) return false;
        }
    }
    return espacio == 179 && coma == 180 && punto == 181 && NUM_SILABAS == punto + 1;
}
static_assert(inventarioCumpleFormulas(), "a syllableId_t member is out of place");
static_assert(sizeof(syllableId_t) == 1);
static_assert(b == 5 && H == 23 && Do == 32 && Hu == 118 && bla == 119 && dra == 174 &&
              espacio == 179);

// Sound bank: one 32 KiB slot per syllable, holding its WAV file, from 0x0C200000 up.  The
// last slot ends at 0x0C7B0000, below the RAM interrupt table at 0x0C7FFF00.
static constexpr uint32 BANCO_SONIDOS = 0x0C200000;
static constexpr uint32 TAM_RANURA = 0x8000;
static_assert(BANCO_SONIDOS + NUM_SILABAS * TAM_RANURA <= 0x0C7FFF00);

#define RANURA(id) reinterpret_cast<const uint8*>(BANCO_SONIDOS + (id)*TAM_RANURA)
static const uint8* const syllablesWavFile[NUM_SILABAS] = {
    RANURA(a),    RANURA(e),    RANURA(i),   RANURA(o),   RANURA(u),   RANURA(b),
    RANURA(d),    RANURA(f),    RANURA(g),   RANURA(j),   RANURA(k),   RANURA(l),
    RANURA(m),    RANURA(n),    RANURA(N),   RANURA(p),   RANURA(r),   RANURA(R),
    RANURA(s),    RANURA(t),    RANURA(x),   RANURA(y),   RANURA(z),   RANURA(H),
    RANURA(ba),   RANURA(be),   RANURA(bi),  RANURA(bo),  RANURA(bu),  RANURA(da),
    RANURA(de),   RANURA(di),   RANURA(Do),  RANURA(du),  RANURA(fa),  RANURA(fe),
    RANURA(fi),   RANURA(fo),   RANURA(fu),  RANURA(ga),  RANURA(ge),  RANURA(gi),
    RANURA(go),   RANURA(gu),   RANURA(ja),  RANURA(je),  RANURA(ji),  RANURA(jo),
    RANURA(ju),   RANURA(ka),   RANURA(ke),  RANURA(ki),  RANURA(ko),  RANURA(ku),
    RANURA(la),   RANURA(le),   RANURA(li),  RANURA(lo),  RANURA(lu),  RANURA(ma),
    RANURA(me),   RANURA(mi),   RANURA(mo),  RANURA(mu),  RANURA(na),  RANURA(ne),
    RANURA(ni),   RANURA(no),   RANURA(nu),  RANURA(Na),  RANURA(Ne),  RANURA(Ni),
    RANURA(No),   RANURA(Nu),   RANURA(pa),  RANURA(pe),  RANURA(pi),  RANURA(po),
    RANURA(pu),   RANURA(ra),   RANURA(re),  RANURA(ri),  RANURA(ro),  RANURA(ru),
    RANURA(Ra),   RANURA(Re),   RANURA(Ri),  RANURA(Ro),  RANURA(Ru),  RANURA(sa),
    RANURA(se),   RANURA(si),   RANURA(so),  RANURA(su),  RANURA(ta),  RANURA(te),
    RANURA(ti),   RANURA(to),   RANURA(tu),  RANURA(xa),  RANURA(xe),  RANURA(xi),
    RANURA(xo),   RANURA(xu),   RANURA(ya),  RANURA(ye),  RANURA(yi),  RANURA(yo),
    RANURA(yu),   RANURA(za),   RANURA(ze),  RANURA(zi),  RANURA(zo),  RANURA(zu),
    RANURA(Ha),   RANURA(He),   RANURA(Hi),  RANURA(Ho),  RANURA(Hu),  RANURA(bla),
    RANURA(ble),  RANURA(bli),  RANURA(blo), RANURA(blu), RANURA(bra), RANURA(bre),
    RANURA(bri),  RANURA(bro),  RANURA(bru), RANURA(fla), RANURA(fle), RANURA(fli),
    RANURA(flo),  RANURA(flu),  RANURA(fra), RANURA(fre), RANURA(fri), RANURA(fro),
    RANURA(fru),  RANURA(gla),  RANURA(gle), RANURA(gli), RANURA(glo), RANURA(glu),
    RANURA(gra),  RANURA(gre),  RANURA(gri), RANURA(gro), RANURA(gru), RANURA(kla),
    RANURA(kle),  RANURA(kli),  RANURA(klo), RANURA(klu), RANURA(kra), RANURA(kre),
    RANURA(kri),  RANURA(kro),  RANURA(kru), RANURA(pla), RANURA(ple), RANURA(pli),
    RANURA(plo),  RANURA(plu),  RANURA(pra), RANURA(pre), RANURA(pri), RANURA(pro),
    RANURA(pru),  RANURA(tra),  RANURA(tre), RANURA(tri), RANURA(tro), RANURA(tru),
    RANURA(dra),  RANURA(dre),  RANURA(dri), RANURA(dro), RANURA(dru), RANURA(espacio),
    RANURA(coma), RANURA(punto)};
#undef RANURA

// ---------------------------------------------------------------------------------------------
// Character classes of the phonetic alphabet
// ---------------------------------------------------------------------------------------------

// Position of ch in the NUL-terminated set, or -1; the terminator itself never matches.
static int32 posicionEn(const char* conjunto, char ch) {
    for (int32 pos = 0; conjunto[pos] != '\0'; pos++) {
        if (conjunto[pos] == ch) return pos;
    }
    return -1;
}

static boolean esPuntuacion(char ch) {
    return ch == ' ' || ch == ',' || ch == '.';
}

static boolean esVocal(char ch) {
    switch (ch) {
        case 'a':
        case 'e':
        case 'i':
        case 'o':
        case 'u':
            return TRUE;
        default:
            return FALSE;
    }
}

static boolean esConsonante(char ch) {
    switch (ch) {
        case 'H':
        case 'N':
        case 'R':
        case 'b':
        case 'd':
        case 'f':
        case 'g':
        case 'j':
        case 'k':
        case 'l':
        case 'm':
        case 'n':
        case 'p':
        case 'r':
        case 's':
        case 't':
        case 'x':
        case 'y':
        case 'z':
            return TRUE;
        default:
            return FALSE;
    }
}

// Consonants that open an onset with "l".
static boolean esBFGKP(char ch) {
    switch (ch) {
        case 'b':
        case 'f':
        case 'g':
        case 'k':
        case 'p':
            return TRUE;
        default:
            return FALSE;
    }
}

// Consonants that open an onset with "r".
static boolean esBDFGKPT(char ch) {
    return esBFGKP(ch) || ch == 'd' || ch == 't';
}

// Onset position of the pair c0 c1, which the caller has matched as an onset; the search
// stops at the last entry in any case.
static uint8 posicionGrupo(char c0, char c1) {
    uint8 grupo = 0;
    while (grupo < NUM_GRUPOS - 1 && (GRUPOS[grupo][0] != c0 || GRUPOS[grupo][1] != c1)) grupo++;
    return grupo;
}

// ---------------------------------------------------------------------------------------------
// Working texts that would not fit
// ---------------------------------------------------------------------------------------------

// Length to keep of a working text cut after len characters: up to and including its last
// break, so that no word is spoken in part; the whole len when there is no break.
static uint32 longitudHastaPausa(const char* txt, uint32 len) {
    for (uint32 keep = len; keep > 0; keep--) {
        if (esPuntuacion(txt[keep - 1])) return keep;
    }
    return len;
}

// ---------------------------------------------------------------------------------------------
// Pass 1: letter normalisation
// ---------------------------------------------------------------------------------------------

// Copies txtIn through charMap into txtOut (TXT_MAXLEN bytes), one byte for one byte.  A text
// longer than the buffer is cut after its last break that fits.
static void faseMonolitera(char* txtIn, char* txtOut) {
    static constexpr char charMap[256] = {
        '-', '-',    '-', '-', '-',    '-', '-', '-',
        '-', '-',    '-', '-', '-',    '-', '-', '-',  // 0x00
        '-', '-',    '-', '-', '-',    '-', '-', '-',
        '-', '-',    '-', '-', '-',    '-', '-', '-',  // 0x10
        ' ', '-',    '-', '-', '-',    '-', '-', '-',
        '-', '-',    '-', '-', ',',    '-', '.', '-',  // 0x20
        '0', '1',    '2', '3', '4',    '5', '6', '7',
        '8', '9',    '.', '.', '-',    '-', '-', '-',  // 0x30
        '-', 'a',    'b', 'c', 'd',    'e', 'f', 'g',
        'h', 'i',    'j', 'k', 'l',    'm', 'n', 'o',  // 0x40
        'p', 'q',    'r', 's', 't',    'u', 'b', 'w',
        'x', 'y',    'z', '-', '-',    '-', '-', '-',  // 0x50
        '-', 'a',    'b', 'c', 'd',    'e', 'f', 'g',
        'h', 'i',    'j', 'k', 'l',    'm', 'n', 'o',  // 0x60
        'p', 'q',    'r', 's', 't',    'u', 'b', 'w',
        'x', 'y',    'z', '-', '-',    '-', '-', '-',  // 0x70
        '-', '-',    '-', '-', '-',    '-', '-', '-',
        '-', '-',    '-', '-', '-',    '-', '-', '-',  // 0x80
        '-', '-',    '-', '-', '-',    '-', '-', '-',
        '-', '-',    '-', '-', '-',    '-', '-', '-',  // 0x90
        '-', '-',    '-', '-', '-',    '-', '-', '-',
        '-', '-',    '-', '-', '-',    '-', '-', '-',  // 0xA0
        '-', '-',    '-', '-', '-',    '-', '-', '-',
        '-', '-',    '-', '-', '-',    '-', '-', '-',  // 0xB0
        'a', 'a',    'a', 'a', 'a',    'a', 'a', 'c',
        'e', 'e',    'e', 'e', 'i',    'i', 'i', 'i',  // 0xC0
        'd', '\xF1', 'o', 'o', 'o',    'o', 'o', '-',
        '-', 'u',    'u', 'u', '\xFC', 'y', '-', '-',  // 0xD0
        'a', 'a',    'a', 'a', 'a',    'a', 'a', 'c',
        'e', 'e',    'e', 'e', 'i',    'i', 'i', 'i',  // 0xE0
        '-', '\xF1', 'o', 'o', 'o',    'o', 'o', '-',
        '-', 'u',    'u', 'u', '\xFC', 'y', '-', 'y',  // 0xF0
    };
    uint32 len = 0;
    while (txtIn[len] != '\0' && len < TXT_MAXLEN - 1) {
        txtOut[len] = charMap[static_cast<uint8>(txtIn[len])];
        len++;
    }
    if (txtIn[len] != '\0') len = longitudHastaPausa(txtOut, len);
    txtOut[len] = '\0';
}

// ---------------------------------------------------------------------------------------------
// Pass 2: spelling-to-sound rewriting
// ---------------------------------------------------------------------------------------------

// One step of the rewriting: what it writes and how many input characters it consumes.
struct paso_t {
    const char* salida;
    uint8 longitud;
    uint8 consumidos;
};

static paso_t paso(const char* salida, uint8 consumidos) {
    uint8 longitud = 0;
    while (salida[longitud] != '\0') longitud++;
    return {salida, longitud, consumidos};
}

// The rule for the character at txt.  txt[1] is read only when txt[0] is not the NUL, and
// txt[2] only when txt[1] is "u", so no rule reads past the terminator.
static paso_t reglaFonetica(const char* txt) {
    static constexpr const char* palabraDigito[10] = {"zero",  "uno",  "dos",   "tres", "kuatro",
                                                      "sinko", "seis", "siete", "oHo",  "nuebe"};
    const char c = txt[0];
    if (c >= '0' && c <= '9') return paso(palabraDigito[c - '0'], 1);
    const char sig = txt[1];
    switch (c) {
        case ' ':
            return sig == 'r' ? paso(" R", 2) : paso(" ", 1);
        case '-':
        case 'h':
            return paso("", 1);
        case 'c':
            if (sig == 'e' || sig == 'i') return paso("z", 1);
            return sig == 'h' ? paso("H", 2) : paso("k", 1);
        case 'g':
            if (sig == 'e' || sig == 'i') return paso("j", 1);
            if (sig == 'u') {
                if (txt[2] == 'e') return paso("ge", 3);
                if (txt[2] == 'i') return paso("gi", 3);
                return paso("gu", 2);
            }
            return sig == '\xFC' ? paso("gu", 2) : paso("g", 1);
        case 'l':
            return sig == 'l' ? paso("y", 2) : paso("l", 1);
        case 'q':
            return sig == 'u' && (txt[2] == 'e' || txt[2] == 'i') ? paso("k", 2) : paso("q", 1);
        case 'r':
            return sig == 'r' ? paso("R", 2) : paso("r", 1);
        case 'w':
            return paso("gu", 1);
        case 'y':
            return esPuntuacion(sig) ? paso("i", 1) : paso("y", 1);
        case '\xF1':
            return paso("N", 1);
        default:
            return {txt, 1, 1};
    }
}

// Rewrites the simplified text txtIn into the phonetic text txtOut (TXT_MAXLEN bytes).  When
// the rewrite would not fit, it is cut after its last break that fits; a step is written
// whole or not at all, so a digit's word is never cut in two.
static void faseBilitera(char* txtIn, char* txtOut) {
    uint32 len = 0;
    const char* cursor = txtIn;
    while (*cursor != '\0') {
        const paso_t regla = reglaFonetica(cursor);
        if (regla.longitud > TXT_MAXLEN - 1 - len) {
            len = longitudHastaPausa(txtOut, len);
            break;
        }
        for (uint8 pos = 0; pos < regla.longitud; pos++) txtOut[len + pos] = regla.salida[pos];
        len += regla.longitud;
        cursor += regla.consumidos;
    }
    txtOut[len] = '\0';
}

// ---------------------------------------------------------------------------------------------
// Pass 3: syllable segmentation
// ---------------------------------------------------------------------------------------------

// Cuts the syllable at txt: stores it in *id and returns the position after it; NULL at the
// end of the text.  A character that is no syllable ("q", an "ü" not after "g") is consumed
// without writing *id.  c1 is read only when c0 is not the NUL, c2 only when c1 is "l" or "r".
static char* getSyllableId(char* txt, syllableId_t* id) {
    const char c0 = txt[0];
    if (c0 == '\0') return NULL;
    if (esPuntuacion(c0)) {
        *id = c0 == ' ' ? espacio : c0 == ',' ? coma : punto;
        return txt + 1;
    }
    if (esVocal(c0)) {
        *id = static_cast<syllableId_t>(posicionEn(VOCALES, c0));
        return txt + 1;
    }
    const char c1 = txt[1];
    if (esConsonante(c0) && esVocal(c1)) {
        *id = static_cast<syllableId_t>(silabaCV(static_cast<uint8>(posicionEn(CONSONANTES, c0)),
                                                 static_cast<uint8>(posicionEn(VOCALES, c1))));
        return txt + 2;
    }
    if ((esBFGKP(c0) && c1 == 'l' && esVocal(txt[2])) ||
        (esBDFGKPT(c0) && c1 == 'r' && esVocal(txt[2]))) {
        *id = static_cast<syllableId_t>(
            silabaGrupo(posicionGrupo(c0, c1), static_cast<uint8>(posicionEn(VOCALES, txt[2]))));
        return txt + 3;
    }
    if (esConsonante(c0)) {
        *id = static_cast<syllableId_t>(
            silabaConsonante(static_cast<uint8>(posicionEn(CONSONANTES, c0))));
        return txt + 1;
    }
    return txt + 1;
}

// ---------------------------------------------------------------------------------------------
// Pipeline
// ---------------------------------------------------------------------------------------------

void iis_textToSpeech(char* texto) {
    char textoSimplificado[TXT_MAXLEN];
    char textoFonetico[TXT_MAXLEN];
    faseMonolitera(texto, textoSimplificado);
    faseBilitera(textoSimplificado, textoFonetico);

    // Before each cut the syllable is set to "none", so a character that names no syllable
    // plays nothing instead of repeating the previous syllable.
    char* tp = textoFonetico;
    for (;;) {
        syllableId_t silaba = static_cast<syllableId_t>(NUM_SILABAS);
        tp = getSyllableId(tp, &silaba);
        if (tp == NULL) return;
        if (silaba < NUM_SILABAS) iis_playwawFile(const_cast<uint8*>(syllablesWavFile[silaba]));
    }
}
