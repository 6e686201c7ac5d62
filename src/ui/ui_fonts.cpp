#include "ui/ui_fonts.h"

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

}  // namespace ui_fonts
