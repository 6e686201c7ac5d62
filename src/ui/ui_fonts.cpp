#include "ui_fonts.h"

namespace ui_fonts {

QString family(platform::Platform p) { return p == platform::Platform::MacOS ? _MAC_FAMILY : _WIN_FAMILY; }

QFont font(int size, bool bold) {
    QFont f(family());
    f.setPixelSize(size);
    f.setBold(bold);
    return f;
}

}  // namespace ui_fonts
