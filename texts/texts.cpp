#include "texts/texts.h"

// Both tables live here, Messages first, so they are built in that order
// and destroyed in the reverse one. Accented letters are Windows-1252 bytes:
// \xE0 à, \xE8 è, \xE9 é, \xEA ê, \xAB «, \xBB ».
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

AnsiString Reasons[11] = {
    " : ce fichier n'existe pas",
    " : lecture impossible",
    " : ce n'est ni un fichier ordinaire ni un p\xE9riph\xE9rique de type bloc",
    " : ce fichier est donn\xE9 deux fois",
#ifdef _WIN32
    " : ce fichier est ouvert par un autre programme",
#else
    " : ce fichier est verrouill\xE9 ou en cours d'\xE9" "criture par un autre programme",
#endif
    " : ce fichier a chang\xE9 pendant la comparaison",
    " : ce fichier est trop grand pour \xEAtre copi\xE9 en m\xE9moire",
    "la comparaison a \xE9t\xE9 arr\xEAt\xE9" "e",
    "la comparaison a \xE9" "chou\xE9" "e : ",
    "la m\xE9moire a manqu\xE9 pour la comparaison",
    " : une page de l'un de ces fichiers n'a pas pu \xEAtre lue",
};

AnsiString CommandLineTexts[6] = {
    "Utilisation : compare-report [OPTION]... PREMIER SECOND\n"
    "Compare PREMIER et SECOND octet par octet et \xE9" "crit, comme la fen\xEAtre de\n"
    "comparer, si leurs tailles diff\xE8rent, les dix premiers octets qui diff\xE8rent,\n"
    "ou qu'ils sont identiques.\n"
    "\n"
    "  -s, --quiet    n'\xE9" "crit rien : seul le code de sortie r\xE9pond\n"
    "      --help     affiche cette aide et quitte\n"
    "      --version  affiche la version et quitte\n"
    "      --         termine les options (pour un fichier nomm\xE9 \xAB -s \xBB)\n"
#ifdef _WIN32
    "  /?             affiche cette aide et quitte\n"
#endif
    "\n"
    "Code de sortie : 0 si les fichiers sont identiques, 1 s'ils diff\xE8rent,\n"
    "2 en cas de probl\xE8me (pas de verdict, mauvais usage, rapport impossible \xE0\n"
    "\xE9" "crire). Sans verdict, la raison est \xE9" "crite sur la sortie d'erreur.\n",
    "option inconnue \xAB ",
    " \xBB ; essayez \xAB compare-report --help \xBB",
    "il faut deux fichiers ; essayez \xAB compare-report --help \xBB",
    "le rapport n'a pas pu \xEAtre \xE9" "crit",
    "compare-report : ",
};

AnsiString ProgressTexts[3] = {
    " sur ",
    " compar\xE9s",
    "/s, encore ",
};

AnsiString SizeUnits[5] = {"o", "Kio", "Mio", "Gio", "Tio"};
