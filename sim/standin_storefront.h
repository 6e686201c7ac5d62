#pragma once
// The country of an account's storefront as ipatool 2.3.2 finds it: the part
// before the first "-", looked up in the tool's fixed table
// (pkg/appstore/storefront.go, countryCodeFromStoreFront). The table lacks
// some countries (Kyrgyzstan 143586, Tajikistan 143603, Turkmenistan 143604
// among them): search and every lookup by bundle ID fail for such an
// account, while a download by App ID needs no country at all.

#include <optional>
#include <string>

namespace standin {

// The tool's table, storefront number by country, as its source lists it.
inline constexpr const char* STOREFRONTS =
    "AE:143481 AG:143540 AI:143538 AL:143575 AM:143524 AO:143564 AR:143505 AT:143445 AU:143460 AZ:143568 BB:143541 "
    "BD:143490 BE:143446 BG:143526 BH:143559 BM:143542 BN:143560 BO:143556 BR:143503 BS:143539 BW:143525 BY:143565 "
    "BZ:143555 CA:143455 CH:143459 CI:143527 CL:143483 CN:143465 CO:143501 CR:143495 CY:143557 CZ:143489 DE:143443 "
    "DK:143458 DM:143545 DO:143508 DZ:143563 EC:143509 EE:143518 EG:143516 ES:143454 FI:143447 FR:143442 GB:143444 "
    "GD:143546 GE:143615 GH:143573 GR:143448 GT:143504 GY:143553 HK:143463 HN:143510 HR:143494 HU:143482 ID:143476 "
    "IE:143449 IL:143491 IN:143467 IS:143558 IT:143450 IQ:143617 JM:143511 JO:143528 JP:143462 KE:143529 KN:143548 "
    "KR:143466 KW:143493 KY:143544 KZ:143517 LB:143497 LC:143549 LI:143522 LK:143486 LT:143520 LU:143451 LV:143519 "
    "MD:143523 MG:143531 MK:143530 ML:143532 MN:143592 MO:143515 MS:143547 MT:143521 MU:143533 MV:143488 MX:143468 "
    "MY:143473 NE:143534 NG:143561 NI:143512 NL:143452 NO:143457 NP:143484 NZ:143461 OM:143562 PA:143485 PE:143507 "
    "PH:143474 PK:143477 PL:143478 PT:143453 PY:143513 QA:143498 RO:143487 RS:143500 RU:143469 SA:143479 SE:143456 "
    "SG:143464 SI:143499 SK:143496 SN:143535 SR:143554 SV:143506 TC:143552 TH:143475 TN:143536 TR:143480 TT:143551 "
    "TW:143470 TZ:143572 UA:143492 UG:143537 US:143441 UY:143514 UZ:143566 VC:143550 VE:143502 VG:143543 VN:143471 "
    "YE:143571 ZA:143472";

// An account signed in without a storefront of its own is in Russia's store.
inline constexpr const char* DEFAULT_STOREFRONT = "143469-16,29";

inline std::optional<std::string> country_of(const std::string& storefront) {
    const std::string number = storefront.substr(0, storefront.find('-'));
    if (number.empty()) return std::nullopt;
    const std::string table = STOREFRONTS;
    const auto at = table.find(":" + number);
    if (at == std::string::npos || at < 2) return std::nullopt;
    const auto end = at + 1 + number.size();
    if (end != table.size() && table[end] != ' ') return std::nullopt;
    return table.substr(at - 2, 2);
}

// The tool's words when the storefront is not in its table.
inline std::string no_country_text(const std::string& storefront) {
    return "country code mapping for store front (" + storefront + ") was not found";
}

}  // namespace standin
