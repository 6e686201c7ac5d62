#include "ui/ui_fonts.h"

#include <QFontDatabase>
#include <QFontMetrics>

namespace ui_fonts {

QString family(platform::Platform p) { return p == platform::Platform::MacOS ? MAC_FAMILY : WIN_FAMILY; }

QStringList families(platform::Platform p) {
    return {family(p), "Tahoma", "Arial", "Noto Sans", "DejaVu Sans"};
}

QFont font(int size, bool bold) {
    QFont f;
    f.setFamilies(families());
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(size);
    f.setBold(bold);
    return f;
}

void warm_up() {
    QFontDatabase::families();
    // The fallback lists are kept per family, style and script, whatever the
    // size or weight: one font's Latin, Cyrillic and script-neutral text
    // (digits, signs) fills them for every text of the window. The fonts
    // themselves are kept per thread, so they are not loaded here for the window.
    const QFontMetrics metrics(font());
    for (const char16_t* sample : {u"Tarvisk", u"Установка", u"01 · →"}) metrics.horizontalAdvance(QString::fromUtf16(sample));
    // Qt's own widgets are made in the system's font before they get ours
    // (a line edit lays out its empty text as it is made).
    QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    system.setPixelSize(12);
    QFontMetrics(system).height();
}

}  // namespace ui_fonts
