// The support chat as the main window offers it.
#include "ui/app.h"

namespace app {

void MainWindow::build_support_chat() {
    if (work_.jobs().closing() || support_chat_) return;
    const support_chat::Palette palette{{"BG", BG},         {"CARD", CARD},         {"FIELD", FIELD},
                                        {"LINE", LINE},     {"TEXT", TEXT},         {"TEXT2", TEXT2},
                                        {"TEXT3", TEXT3},   {"ACCENT", ACCENT},     {"ACCENT_HOVER", ACCENT_HOVER},
                                        {"ACCENT_DARK", ACCENT_DARK}, {"ON_ACCENT", ON_ACCENT}, {"HOVER_SOFT", HOVER_SOFT},
                                        {"CONTROL_BORDER", CONTROL_BORDER}, {"WARNING", WARNING},
                                        {"WARNING_BG", WARNING_BG}};
    support_chat::ChatKit kit{work_.jobs(), work_.dialogs(), palette};
    kit.platform = options_.platform;
    support_chat_ = std::make_unique<support_chat::SupportChat>(window(), std::move(kit), work_.support());
}

void MainWindow::open_support_chat() {
    // Pressed before its scheduled build, the chat is built now: the button
    // works from the first frame rather than doing nothing for a moment.
    if (!support_chat_) build_support_chat();
    if (support_chat_) support_chat_->open();
}

}  // namespace app
