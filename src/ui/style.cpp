// The window's one style sheet, built from the palette.
#include "ui/style.h"

namespace app {
namespace {

bool word_character(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

QString build_style_sheet() {
    QString s = R"(
QWidget#main_area, QWidget#pages_container { background: BG; }
QFrame#sidebar, QFrame#status_bar { background: SIDEBAR; }
QLabel { background: transparent; }
QLabel#sidebar_dev_badge { background: ACCENT_DARK; color: ACCENT_TEXT; border-radius: 17px; }
QLabel#guide_step_number { background: ACCENT_DARK; color: ACCENT_TEXT; border-radius: 11px; }
QLabel#tree_empty { color: TEXT3; background: CARD; padding: 4px 8px; }
QFrame[kind="card"] { background: CARD; border: 1px solid LINE; border-radius: 14px; }
QFrame[kind="alt_box"] { background: CARD_ALT; border: 1px solid LINE; border-radius: 14px; }
QFrame[kind="note"] { background: FIELD; border: 1px solid LINE; border-radius: 10px; }
QFrame[kind="device_box"] { background: CARD; border: 1px solid LINE; border-radius: 12px; }
QFrame[kind="banner"] { background: ACCENT_DARK; border: 1px solid ACCENT_BORDER; border-radius: 14px; }
QFrame[kind="warning_card"] { background: WARNING_BG; border: 1px solid WARNING_CARD_BORDER; border-radius: 14px; }
QFrame[kind="pill"] { background: CARD; border: 1px solid LINE; border-radius: 10px; }
QPushButton { border: none; border-radius: 10px; padding: 0 12px; }
QPushButton[kind="primary"] { background: ACCENT; color: ON_ACCENT; }
QPushButton[kind="primary"]:hover { background: ACCENT_HOVER; }
QPushButton[kind="secondary"] { background: FIELD_HOVER; color: TEXT; border: 1px solid CONTROL_BORDER; padding: 0 11px; }
QPushButton[kind="secondary"]:hover { background: HOVER_SOFT; }
QPushButton[kind="danger"] { background: DELETE; color: DELETE_TEXT; }
QPushButton[kind="danger"]:hover { background: DELETE_HOVER; }
QPushButton[kind="support"] { background: ACCENT; color: ON_ACCENT; border-radius: 15px; }
QPushButton[kind="support"]:hover { background: ACCENT_HOVER; }
QPushButton[kind="banner"] { background: ACCENT; color: ON_ACCENT; border-radius: 8px; padding: 0 4px; }
QPushButton[kind="banner"]:hover { background: ACCENT_HOVER; }
QPushButton:disabled { background: transparent; color: TEXT3; border: 1px solid LINE; padding: 0 11px; }
QPushButton[held="true"], QPushButton[held="true"]:hover { background: transparent; color: TEXT3; border: 1px solid LINE; padding: 0 11px; }
QPushButton[kind="banner"]:disabled, QPushButton[kind="banner"][held="true"] { padding: 0 3px; }
QComboBox[held="true"] { color: TEXT3; }
QPushButton[kind="nav"] { text-align: left; padding-left: 14px; background: transparent; color: TEXT2; border: 1px solid SIDEBAR; }
QPushButton[kind="nav"]:hover { background: FIELD_HOVER; }
QPushButton[kind="nav"][active="true"] { background: ACCENT_DARK; color: ACCENT_TEXT; border: 1px solid ACCENT_BORDER; }
QPushButton[kind="nav"][active="true"]:hover { background: ACCENT_SOFT_HOVER; }
QLineEdit { background: FIELD; border: 1px solid LINE; border-radius: 10px; padding: 0 12px; }
QLineEdit:focus { border: 1px solid ACCENT_BORDER; }
QLineEdit:disabled { color: TEXT3; }
QComboBox { background: FIELD; border: 1px solid LINE; border-radius: 10px; padding: 0 12px; color: TEXT; }
QComboBox:disabled { color: TEXT3; }
QComboBox::drop-down { subcontrol-origin: border; subcontrol-position: top right; width: 34px; border: none; border-left: 1px solid LINE; border-top-right-radius: 10px; border-bottom-right-radius: 10px; background: FIELD_HOVER; }
QComboBox::drop-down:hover { background: ACCENT_DARK; }
QComboBox::down-arrow { border: none; width: 12px; height: 8px; }
QComboBox QAbstractItemView { background: CARD_ALT; color: TEXT; selection-background-color: ACCENT_DARK; selection-color: TEXT; border: 1px solid LINE; outline: 0; }
QComboBox::item:selected { background: ACCENT_DARK; color: TEXT; }
QTreeView { background: CARD; alternate-background-color: CARD; color: TEXT; border: none; outline: 0; selection-background-color: ACCENT_DARK; selection-color: ACCENT_TEXT; }
QTreeView::item { border: none; padding: 0 8px; }
QTreeView::item:selected { background: ACCENT_DARK; color: ACCENT_TEXT; }
QHeaderView { background: FIELD; border: none; }
QHeaderView::section { background: FIELD; color: TEXT2; border: none; padding: 0 8px; }
QHeaderView::section:hover { background: FIELD_HOVER; }
QTreeView QScrollBar:vertical { background: CARD; width: 10px; border: none; margin: 0; }
QTreeView QScrollBar::handle:vertical { background: CONTROL_BORDER; border-radius: 5px; min-height: 30px; }
QTreeView QScrollBar::handle:vertical:hover { background: TEXT2; }
QTreeView QScrollBar::add-line:vertical, QTreeView QScrollBar::sub-line:vertical { height: 0; }
QTreeView QScrollBar::add-page:vertical, QTreeView QScrollBar::sub-page:vertical { background: none; }
QToolTip { background: CARD; color: TEXT; border: 1px solid CONTROL_BORDER; border-radius: 6px; padding: 4px 8px; }
QProgressBar { background: LINE; border: none; border-radius: 3px; }
QProgressBar::chunk { background: ACCENT; border-radius: 3px; }
QPushButton:focus { border: 2px solid ACCENT; padding: 0 10px; outline: none; }
QPushButton[kind="nav"]:focus, QPushButton[kind="nav"][active="true"]:focus { border: 2px solid ACCENT; padding-left: 13px; outline: none; }
QPushButton[kind="banner"]:focus { padding: 0 2px; }
QPushButton[kind="primary"]:focus, QPushButton[kind="support"]:focus, QPushButton[kind="banner"]:focus, QPushButton[kind="danger"]:focus { border: 2px solid TEXT; }
QLineEdit:focus, QComboBox:focus { border: 2px solid ACCENT; padding: 0 11px; }
QTreeWidget:focus { border: 2px solid ACCENT; border-radius: 4px; }
)";
    // Last, so they win over the rules above: one 2 px ring in the accent on
    // whatever has the keyboard, dark on the green and red fills (3:1 against
    // the card or banner around them, and against the fill itself).
    const std::pair<const char*, const char*> colours[] = {
        {"WARNING_CARD_BORDER", WARNING_CARD_BORDER}, {"CONTROL_BORDER", CONTROL_BORDER}, {"ACCENT_SOFT_HOVER", ACCENT_SOFT_HOVER},
        {"ACCENT_BORDER", ACCENT_BORDER}, {"ACCENT_HOVER", ACCENT_HOVER}, {"ACCENT_DARK", ACCENT_DARK},
        {"ACCENT_TEXT", ACCENT_TEXT}, {"DELETE_HOVER", DELETE_HOVER}, {"DELETE_TEXT", DELETE_TEXT},
        {"FIELD_HOVER", FIELD_HOVER}, {"HOVER_SOFT", HOVER_SOFT}, {"WARNING_BG", WARNING_BG},
        {"ON_ACCENT", ON_ACCENT}, {"CARD_ALT", CARD_ALT}, {"SIDEBAR", SIDEBAR}, {"ACCENT", ACCENT},
        {"DELETE", DELETE}, {"FIELD", FIELD}, {"TEXT2", TEXT2}, {"TEXT3", TEXT3}, {"CARD", CARD}, {"LINE", LINE},
        {"TEXT", TEXT}, {"BG", BG}};
    // Whole words only, as the palette's names are written in the sheet:
    // a plain scan, no regular expression to compile before the first frame.
    QString out;
    out.reserve(s.size());
    qsizetype i = 0;
    while (i < s.size()) {
        if (!word_character(s[i])) {
            out += s[i++];
            continue;
        }
        qsizetype end = i;
        while (end < s.size() && word_character(s[end])) ++end;
        const QStringView word = QStringView(s).mid(i, end - i);
        const char* value = nullptr;
        for (const auto& [name, colour] : colours)
            if (word == QLatin1String(name)) value = colour;
        if (value) {
            out += QLatin1String(value);
        } else {
            out += word;
        }
        i = end;
    }
    return out;
}

}  // namespace

QString style_sheet() {
    // Built once: the window, every dialog and the code box share it.
    static const QString sheet = build_style_sheet();
    return sheet;
}

}  // namespace app
