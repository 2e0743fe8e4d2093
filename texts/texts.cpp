#include "texts/texts.h"

// Both tables live here, Messages first, so they are built in that order
// and destroyed in the reverse one. Accented letters are Windows-1252 bytes:
// \xE0 à, \xE8 è, \xE9 é, \xEA ê.
AnsiString Messages[10] = {
    "Choisissez un PREMIER fichier",
    "Comparaison commenc\xE9" "e \xE0 ",
    "Comparaison termin\xE9" "e \xE0 ",
    "Choisissez un SECOND fichier",
    "Les octets ",
    " sont diff\xE9rents :",
    "Arr\xEAt apr\xE8s ",
    " diff\xE9rences",
    "Il n'y a aucune diff\xE9rence entre les fichiers",
    "Les fichiers sont de taille diff\xE9rente",
};

// The maker's notice is a build setting in UTF-8; joined to the Windows-1252
// name it stays readable whatever its letters.
// The last is no caption on the screen: it is what screen readers call the
// report pane.
AnsiString Captions[5] = {
    AnsiString("Compare deux fichiers - ") + AnsiString::FromUtf8(COMPARER_MAKER_NOTICE),
    "Comparer",
    "Premier fichier",
    "Deuxi\xE8me fichier",
    "Rapport",
};
