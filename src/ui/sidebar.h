#pragma once
// The sidebar: the brand, the navigation, the animations switch, the
// connected iPhone and the Apple ID badge.

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <functional>
#include <map>
#include <optional>

#include "ui/pages/page_kit.h"

class QVBoxLayout;

namespace app {

// The "Плавные анимации" switch: a painted track and knob in the palette.
class AnimationSwitch final : public QAbstractButton {
public:
    explicit AnimationSwitch(QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    static constexpr int TRACK_WIDTH = 34, TRACK_HEIGHT = 18;
};

class Sidebar final : public QFrame {
    Q_OBJECT

public:
    struct Actions {
        // `by_keyboard`: the entry was pressed with the keyboard on it,
        // not clicked with the mouse.
        std::function<void(Page, bool by_keyboard)> show_page;
        // The switch was flipped by the user.
        std::function<void()> animations_toggled;
    };
    // `lockup`: the brand picture, or none for the drawn mark.
    Sidebar(QWidget* parent, const PageKit& kit, workflow::AppleId& apple_id, bool animations_enabled, Actions actions,
            std::optional<QPixmap> lockup);

    void set_active(Page page);
    // Each line whole, else its shorter form (the name's `shorter_name`), else cut with "…".
    void show_device(const QString& name, const QString& detail, const QString& shorter_name = {});
    // The letter tile's colour (the lock-up image keeps its own look).
    void paint_letter_tile(const QString& color);
    bool animations_checked() const { return switch_->isChecked(); }
    // Puts the switch back without announcing it, as after a save that failed.
    void restore_animations_switch(bool on);

private:
    void build_brand(QVBoxLayout* column, std::optional<QPixmap> lockup);
    void build_navigation(QVBoxLayout* column, const PageKit& kit);
    void build_bottom(QVBoxLayout* column, const PageKit& kit, bool animations_enabled);
    // The Apple ID badge at the bottom: signed in, the account and nothing else.
    void show_sign_in(const workflow::LoginBadge& badge);

    workflow::Jobs& jobs_;
    workflow::AppleId& apple_id_;
    Actions actions_;
    QLabel* logo_ = nullptr;
    bool logo_is_image_ = false;
    QString letter_tile_color_;
    std::map<Page, QPushButton*> nav_buttons_;
    AnimationSwitch* switch_ = nullptr;
    QLabel* device_name_ = nullptr;
    QLabel* device_detail_ = nullptr;
    QLabel* account_badge_ = nullptr;
};

}  // namespace app
