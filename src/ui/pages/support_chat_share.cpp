// The support chat's attachments and its time-limited screen sharing.
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMoveEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

#include "ui/pages/support_chat.h"

namespace support_chat {
namespace {

constexpr int SHARE_BAR_MIN_WIDTH = 320;
constexpr int SHARE_BAR_SIDE_MARGIN = 12;  // the sidebar's boxes'

// Places the share bar again whenever the main window moves or changes size.
class FollowWindow final : public QObject {
public:
    explicit FollowWindow(std::function<void()> place) : place_(std::move(place)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize) place_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> place_;
};

}  // namespace

QImage grab_screen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

// ---- attachments ----------------------------------------------------------------------------

void SupportChat::choose_attachment() {
    const auto path = kit_.dialogs.open_file(window_ ? window_.data() : root.data(), "Выберите файл или фото",
                                              {"Фото (*.png *.jpg *.jpeg *.gif *.bmp *.webp)", "Все файлы (*.*)"});
    if (!path) return;
    const QFileInfo info(*path);
    if (!info.exists() || !info.isFile()) {
        note("Файл не читается — выберите другой.");
        return;
    }
    if (info.size() > MAX_ATTACHMENT_BYTES) {
        note(too_large_note(info.size()));
        return;
    }
    _attachment = Attachment{*path, info.fileName(), info.size(), is_image_path(*path)};
    _show_preview();
}

void SupportChat::_show_preview() {
    _hide_preview();
    if (!_attachment || !window_ || !_preview_holder) return;
    auto* strip = new QFrame(_preview_holder);
    strip->setObjectName("preview_strip");
    strip->setStyleSheet(QString("QFrame#preview_strip { background: %1; border-radius: 10px; }").arg(color("FIELD")));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(8, 6, 6, 6);
    row->setSpacing(6);
    if (_attachment->is_image)
        if (auto picture = _thumbnail(_attachment->path, 44)) {
            auto* shown = new QLabel(strip);
            shown->setObjectName("preview_image");
            shown->setPixmap(*picture);
            row->addWidget(shown);
        }
    auto* label = new QLabel(strip);
    label->setObjectName("preview_label");
    label->setTextFormat(Qt::PlainText);
    label->setText(QString("%1  ·  %2 КБ").arg(_attachment->name).arg(qRound64(double(_attachment->size) / 1024.0)));
    label->setFont(_font(11));
    label->setStyleSheet(QString("color: %1; background: transparent;").arg(color("TEXT")));
    label->setMinimumWidth(1);
    row->addWidget(label, 1);
    auto* drop = new QPushButton("✕", strip);
    drop->setAutoDefault(false);
    drop->setObjectName("preview_drop");
    drop->setAccessibleName("Убрать файл");
    drop->setFixedSize(28, 28);
    drop->setFont(_font(12));
    drop->setCursor(Qt::PointingHandCursor);
    drop->setStyleSheet(QString("QPushButton { background: transparent; color: %1; border: none; border-radius: 8px; }"
                                "QPushButton:hover { background: %2; }")
                            .arg(color("TEXT2"), color("HOVER_SOFT")));
    QObject::connect(drop, &QPushButton::clicked, drop, kit_.jobs.guarded([this] { clear_attachment(); }));
    row->addWidget(drop);
    auto* holder = static_cast<QVBoxLayout*>(_preview_holder->layout());
    holder->addWidget(strip);
    holder->setContentsMargins(0, 0, 0, 8);
    _preview_bar = strip;
}

void SupportChat::_hide_preview() {
    if (_preview_bar) delete _preview_bar.data();
    _preview_bar = nullptr;
    if (_preview_holder) _preview_holder->layout()->setContentsMargins(0, 0, 0, 0);  // no height while empty
}

void SupportChat::clear_attachment() {
    _attachment.reset();
    _hide_preview();
}

std::optional<QPixmap> SupportChat::_thumbnail(const QString& path, int longest_side) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // Decoding a huge picture only to shrink it wastes memory: ask for the small size at once.
    const QSize full = reader.size();
    if (full.isValid() && (full.width() > longest_side || full.height() > longest_side))
        reader.setScaledSize(full.scaled(longest_side, longest_side, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    QImage fitted = image;
    if (image.width() > longest_side || image.height() > longest_side)
        fitted = image.scaled(longest_side, longest_side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    _images.push_back(QPixmap::fromImage(fitted));
    return _images.back();
}

// ---- screen sharing ------------------------------------------------------------------------

void SupportChat::toggle_screen_share() {
    if (sharing()) stop_screen_share(QString("Показ экрана выключен."));
    else if (!share_->refused_var.get()) start_screen_share();
}

void SupportChat::start_screen_share() {
    if (!conversation_.thread_id()) {
        note("Сначала опишите вопрос — поддержке нужно знать, что смотреть.");
        return;
    }
    if (is_empty_capture(kit_.grab_screen())) {
        note(kit_.platform == platform::Platform::MacOS
                  ? "macOS не даёт снять экран без разрешения. Откройте «Системные настройки → Конфиденциальность и "
                    "безопасность → Запись экрана» и включите Tarvisk, потом нажмите кнопку снова."
                  : "Не получилось снять экран. Попробуйте ещё раз.");
        return;
    }
    // One click would show everything on the screen: the first share of a
    // conversation says what support will see and waits for a yes.
    const auto thread = conversation_.thread_id();
    if (share_agreed_for_ != thread) {
        if (!kit_.dialogs.ask_yes_no(window_ ? window_.data() : root.data(), "Показать экран поддержке?",
                                                        "Поддержка увидит весь экран — все окна на нём, не только Tarvisk, — "
                                                        "не дольше пяти минут, пока горит жёлтая полоса. Остановить показ "
                                                        "можно в любой момент.\n\nНачать показ экрана?"))
            return;
        // The answer came from a box the way out may have closed, or the chat gone meanwhile.
        if (!window_ || sharing() || conversation_.thread_id() != thread) return;
        share_agreed_for_ = thread;
    }
    // Qt grabs the screen only on the window thread: the share asks for each frame here.
    share_->start(*thread, [this] {
        QImage screen = kit_.grab_screen();
        const QRect own_bar = share_bar_in(screen);
        return Capture{std::move(screen), own_bar};
    });
}

void SupportChat::stop_screen_share(const std::optional<QString>& said) { share_->stop(said); }

void SupportChat::show_share_state(const ShareState& state) {
    if (state.on && !_share_bar) _build_share_bar();
    if (!state.on) {
        _remove_share_bar();
        _sync_share_button();
        return;
    }
    _sync_share_button();
    if (!_share_label) return;
    const int left = state.seconds_left;
    const QString time = QString("%1:%2").arg(left / 60).arg(left % 60, 2, 10, QChar('0'));
    QString said;
    switch (state.link) {
        case ShareLink::Connecting: said = "Подключаю показ экрана"; break;
        case ShareLink::Live: said = "Показ экрана включён"; break;
        case ShareLink::Interrupted: said = "Изображение не доходит до поддержки, пробую снова"; break;
    }
    _share_label->setText(said + " · осталось " + time);
    // A longer sentence may take another line in a narrow sidebar (wider
    // fonts on Windows): the bar grows with it, its words whole.
    _place_share_bar();
    _share_label->setAccessibleName(_share_label->text());
}

void SupportChat::_build_share_bar() {
    auto* bar = new QWidget(root, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    bar->setObjectName("share_bar");
    bar->setAttribute(Qt::WA_ShowWithoutActivating);  // it must not take the focus from what the user types into
    // macOS hides tool windows while their program is in the background, and
    // capture goes on there: the bar stays in view as long as it does.
    if (kit_.platform == platform::Platform::MacOS) bar->setAttribute(Qt::WA_MacAlwaysShowToolWindow);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QString("QWidget#share_bar { background: %1; }").arg(_warn_bg()));
    auto* fill = new QVBoxLayout(bar);
    fill->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(bar);
    frame->setStyleSheet(QString("QFrame { background: %1; border: none; border-radius: 0; }").arg(_warn_bg()));
    fill->addWidget(frame);
    // Narrow, as the sidebar it stands in: the state and countdown over the button.
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(12, 8, 12, 10);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* dot = new QLabel("●", frame);
    dot->setFont(_font(16, true));
    dot->setStyleSheet(QString("color: %1; background: transparent;").arg(_warn_color()));
    row->addWidget(dot, 0, Qt::AlignTop);
    _share_label = new QLabel("Подключаю показ экрана", frame);
    _share_label->setObjectName("share_label");
    _share_label->setFont(_font(12, true));
    _share_label->setStyleSheet(QString("color: %1; background: transparent;").arg(_warn_color()));
    _share_label->setWordWrap(true);
    _share_label->setMinimumWidth(1);
    row->addWidget(_share_label, 1);
    column->addLayout(row);
    auto* stop = new QPushButton("Остановить", frame);
    stop->setObjectName("share_stop");
    stop->setFixedHeight(28);
    stop->setFont(_font(11, true));
    stop->setCursor(Qt::PointingHandCursor);
    stop->setStyleSheet(QString("QPushButton { background: %1; color: #FFFFFF; border: none; border-radius: 8px; }"
                                "QPushButton:hover { background: %1; }")
                            .arg(_warn_color()));
    QObject::connect(stop, &QPushButton::clicked, stop,
                     kit_.jobs.guarded([this] { stop_screen_share(QString("Показ экрана выключен вами.")); }));
    column->addWidget(stop);
    _share_bar = bar;
    // Over the window's own free room, the sidebar's middle: the window's
    // content stays where it is, and the bar covers no title, logo or control.
    _place_share_bar();
    _move_bind = std::make_unique<FollowWindow>([this] { _place_share_bar(); });
    if (root) root->installEventFilter(_move_bind.get());
    bar->show();
}

void SupportChat::_place_share_bar() {
    if (!_share_bar || !root) return;
    if (auto* layout = root->layout()) layout->activate();
    QWidget* free = root->findChild<QWidget*>("sidebar_free");
    // A window without the sidebar: along its top, at least SHARE_BAR_MIN_WIDTH wide.
    const int width = free ? free->width() - 2 * SHARE_BAR_SIDE_MARGIN : std::max(root->width(), SHARE_BAR_MIN_WIDTH);
    auto* layout = _share_bar->layout();
    const int height = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : _share_bar->sizeHint().height();
    const QPoint at = free ? free->mapToGlobal(QPoint(SHARE_BAR_SIDE_MARGIN, std::max(0, (free->height() - height) / 2)))
                           : root->mapToGlobal(QPoint(0, 0));
    _share_bar->setGeometry(QRect(at, QSize(width, height)));
}

QRect SupportChat::share_bar_in(const QImage& capture) const {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!_share_bar || !_share_bar->isVisible() || !screen || capture.isNull()) return {};
    // The capture covers the primary screen; its pixels to the screen's points
    // are the same ratio whatever the system's scaling.
    const QRect area = screen->geometry();
    if (area.isEmpty()) return {};
    const double sx = double(capture.width()) / area.width(), sy = double(capture.height()) / area.height();
    const QRect bar = _share_bar->frameGeometry().translated(-area.topLeft());
    const QRect in_capture(QPoint(int(std::floor(bar.left() * sx)), int(std::floor(bar.top() * sy))),
                           QPoint(int(std::ceil((bar.right() + 1) * sx)) - 1, int(std::ceil((bar.bottom() + 1) * sy)) - 1));
    return in_capture.intersected(capture.rect());
}

void SupportChat::_remove_share_bar() {
    if (root && _move_bind) root->removeEventFilter(_move_bind.get());
    _move_bind.reset();
    if (_share_bar) {
        _share_bar->hide();
        _share_bar->deleteLater();
    }
    _share_bar = nullptr;
    _share_label = nullptr;
}

void SupportChat::_sync_share_button() {
    if (!share_btn) return;
    const bool on = sharing();
    const bool refused = share_->refused_var.get();
    share_btn->setEnabled(on || !refused);
    share_btn->setText(on        ? "Остановить показ экрана"
                       : refused ? "Сервер поддержки пока не принимает показ экрана"
                                 : "Показать мой экран поддержке");
    share_btn->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: %4; border-radius: 8px; padding: 0 10px; }"
                                     "QPushButton:hover { background: %3; }")
                                 .arg(on ? _warn_color() : color("FIELD"), on ? QString("#FFFFFF") : color("TEXT"),
                                      on ? _warn_color() : color("HOVER_SOFT"),
                                      on ? QString("none") : "1px solid " + color("CONTROL_BORDER")));
}

}  // namespace support_chat
