#pragma once
// Texts from outside (a phone, the App Store tool, a server) made fit to
// show in one line: nothing in them may break a line, read otherwise than
// it is, or hide words from the person reading it.

#include <QString>

namespace clean_text {

// Controls (C0, DEL, C1) and the line and paragraph separators.
bool is_control(char32_t c);
// Characters that change how a text reads without being seen: every
// format character (direction marks, embeddings, overrides and isolates,
// the Arabic letter mark, zero-width characters, the byte-order mark, tag
// characters that can spell out hidden words).
bool is_invisible(char32_t c);

// Each run of controls becomes one space, so the words around a line break
// stay apart; invisible characters are dropped; the ends are trimmed; at
// most `limit` characters are kept (characters, not UTF-16 units, so no
// pair is split). A negative limit keeps all.
QString line(const QString& text, int limit);

}  // namespace clean_text
