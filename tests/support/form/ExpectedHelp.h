// The help text as the user must see it, line by line: what the program's
// own help has to match, stated once here for the form's and the whole
// program's tests.
#pragma once

#include <string>
#include <vector>

inline const std::vector<std::string> kHelp = {
    "Program pro kontrolu dostupnosti TFPT, NTP a DNS.",
    "",
    "Po spuštění program vytvoří ini soubor, který je rozdělen na dvě sekce, centrex",
    "a connect. V těchto sekcích jsou základní parametry, se kterými program",
    "pracuje.",
    "",
    "tftp --> jméno tftp serveru",
    "tftpfile --> jméno souboru ke stažení, soubor je stažen do paměti PC, pokud",
    "je transfer úspěšný, ukáže velikost souboru.",
    "ntp --> jméno ntp serveru, pokud je ntp dostupný, nastaví čas na vašem PC",
    "dns --> IP adresy DNS serverů, odděleny středníkem",
    "",
    "INI soubor je možné editovat, např. počet DNS není",
    "omezen, je možno přidávat další, nutno oddělit středníkem",
    "",
    "V horní liště vyberete, zda chcete testovat dostupnost pro centrex nebo connect.",
    "Program spustíte tlačítkem Start. V dolní liště program indikuje, co právě vykonává.",
    "V některých případech může testování trvat trochu déle, prosím tedy o strpení.",
    "Ukončení testování je indikováno v dolní liště nápisem Finish.",
};
