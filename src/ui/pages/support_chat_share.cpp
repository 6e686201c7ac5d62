// The support chat's attachments and its time-limited screen sharing.
#include <QBuffer>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMoveEvent>
#include <QScreen>
#include <QSet>
#include <QVBoxLayout>

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "core/error_log.h"
#include "ui/pages/support_chat.h"

namespace support_chat {
namespace {

constexpr int FRAME_JPEG_QUALITY = 70;
constexpr int SHARE_BAR_HEIGHT = 40;
constexpr int SHARE_BAR_MIN_WIDTH = 320;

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

// Whether a grid of samples over the picture holds only a few colours.
bool few_colours(const QImage& picture) {
    constexpr int GRID = 64, FEW = 48;
    QSet<QRgb> seen;
    for (int gy = 0; gy < GRID; ++gy) {
        const int y = picture.height() * gy / GRID;
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int gx = 0; gx < GRID; ++gx) {
            seen.insert(line[picture.width() * gx / GRID]);
            if (seen.size() > FEW) return false;
        }
    }
    return true;
}

}  // namespace

QImage grab_screen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

bool is_empty_capture(const QImage& capture) {
    if (capture.isNull()) return true;
    const QImage picture = capture.depth() == 32 ? capture : capture.convertToFormat(QImage::Format_RGB32);
    // Where a format has no alpha its byte may hold anything.
    const QRgb significant = picture.hasAlphaChannel() ? 0xFFFFFFFFu : 0x00FFFFFFu;
    const QRgb first = reinterpret_cast<const QRgb*>(picture.constScanLine(0))[0] & significant;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            if ((line[x] & significant) != first) return false;
    }
    return true;
}

namespace {

// The digest of a picture but for `left_out` (in the picture's pixels).
QByteArray digest_without(const QImage& picture, const QRect& left_out) {
    QCryptographicHash digest(QCryptographicHash::Sha256);
    const QRect skip = left_out.intersected(picture.rect());
    const auto row_bytes = static_cast<qsizetype>(picture.width()) * 4;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const char*>(picture.constScanLine(y));
        if (skip.isEmpty() || y < skip.top() || y > skip.bottom()) {
            digest.addData(QByteArrayView(line, row_bytes));
            continue;
        }
        digest.addData(QByteArrayView(line, qsizetype(skip.left()) * 4));
        digest.addData(QByteArrayView(line + qsizetype(skip.right() + 1) * 4, qsizetype(picture.width() - skip.right() - 1) * 4));
    }
    return digest.result();
}

}  // namespace

std::optional<PreparedFrame> prepare_frame(const QImage& screen, const QRect& left_out) {
    if (screen.isNull()) return std::nullopt;
    const QImage scaled = std::max(screen.width(), screen.height()) > MAX_FRAME_SIDE
                              ? screen.scaled(MAX_FRAME_SIDE, MAX_FRAME_SIDE, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              : screen;
    const QImage picture = scaled.convertToFormat(QImage::Format_RGB32);
    PreparedFrame frame;
    QRect skipped;
    if (!left_out.isEmpty()) {
        // Smooth scaling blends a pixel or two of the bar into its neighbours.
        constexpr int BLEED = 2;
        const double sx = double(picture.width()) / screen.width(), sy = double(picture.height()) / screen.height();
        skipped = QRect(QPoint(int(std::floor(left_out.left() * sx)) - BLEED, int(std::floor(left_out.top() * sy)) - BLEED),
                        QPoint(int(std::ceil((left_out.right() + 1) * sx)) + BLEED, int(std::ceil((left_out.bottom() + 1) * sy)) + BLEED));
    }
    frame.digest = digest_without(picture, skipped);
    auto encoded = [&picture](const char* format, int quality) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, format, quality)) return QByteArray();
        return bytes;
    };
    // A photo-like screen is far smaller as JPEG, and slow to encode as PNG;
    // a flat one (few colours: a dialog, a terminal) is often smaller and
    // always sharper as PNG. A sample of the picture tells which it is.
    const QByteArray jpeg = encoded("JPG", FRAME_JPEG_QUALITY);
    const QByteArray png = few_colours(picture) ? encoded("PNG", -1) : QByteArray();
    if (jpeg.isEmpty() && png.isEmpty()) return std::nullopt;
    const bool as_png = !png.isEmpty() && (jpeg.isEmpty() || png.size() <= jpeg.size());
    frame.bytes = (as_png ? png : jpeg).toStdString();
    frame.content_type = as_png ? "image/png" : "image/jpeg";
    return frame;
}

// ---- attachments ----------------------------------------------------------------------------

void SupportChat::choose_attachment() {
    if (!env_.dialogs) return;
    const auto path = env_.dialogs->open_file(window_ ? window_.data() : root.data(), "Выберите файл или фото",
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
    QObject::connect(drop, &QPushButton::clicked, drop, [this] { poster_->run_guarded([this] { clear_attachment(); }); });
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
    else if (!frames_refused_) start_screen_share();
}

void SupportChat::start_screen_share() {
    if (!conversation_.thread_id()) {
        note("Сначала опишите вопрос — поддержке нужно знать, что смотреть.");
        return;
    }
    if (is_empty_capture(env_.grab_screen())) {
        note(env_.platform == platform::Platform::MacOS
                  ? "macOS не даёт снять экран без разрешения. Откройте «Системные настройки → Конфиденциальность и "
                    "безопасность → Запись экрана» и включите Tarvisk, потом нажмите кнопку снова."
                  : "Не получилось снять экран. Попробуйте ещё раз.");
        return;
    }
    // One click would show everything on the screen: the first share of a
    // conversation says what support will see and waits for a yes.
    const auto thread = conversation_.thread_id();
    if (share_agreed_for_ != thread) {
        if (!env_.dialogs || !env_.dialogs->ask_yes_no(window_ ? window_.data() : root.data(), "Показать экран поддержке?",
                                                        "Поддержка увидит весь экран — все окна на нём, не только Tarvisk, — "
                                                        "не дольше пяти минут, пока горит жёлтая полоса. Остановить показ "
                                                        "можно в любой момент.\n\nНачать показ экрана?"))
            return;
        // The answer came from a box the way out may have closed, or the chat gone meanwhile.
        if (!window_ || sharing() || conversation_.thread_id() != thread) return;
        share_agreed_for_ = thread;
    }
    _share_left = SCREEN_SHARE_SECONDS;
    connecting_seconds_ = 0;
    // Said once the server has taken the first frame (frame_outcome), not
    // before; the five minutes count from then too.
    share_link_ = ShareLink::Connecting;
    _build_share_bar();
    _sync_share_button();
    tick_share();
    _send_frame();
}

void SupportChat::_build_share_bar() {
    auto* bar = new QWidget(root, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    bar->setObjectName("share_bar");
    bar->setAttribute(Qt::WA_ShowWithoutActivating);  // it must not take the focus from what the user types into
    // macOS hides tool windows while their program is in the background, and
    // capture goes on there: the bar stays in view as long as it does.
    if (env_.platform == platform::Platform::MacOS) bar->setAttribute(Qt::WA_MacAlwaysShowToolWindow);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QString("QWidget#share_bar { background: %1; }").arg(_warn_bg()));
    auto* fill = new QVBoxLayout(bar);
    fill->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(bar);
    frame->setStyleSheet(QString("QFrame { background: %1; border: none; border-radius: 0; }").arg(_warn_bg()));
    fill->addWidget(frame);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(14, 6, 12, 6);
    row->setSpacing(6);
    auto* dot = new QLabel("●", frame);
    dot->setFont(_font(16, true));
    dot->setStyleSheet(QString("color: %1; background: transparent;").arg(_warn_color()));
    row->addWidget(dot);
    _share_label = new QLabel("Подключаю показ экрана", frame);
    _share_label->setObjectName("share_label");
    _share_label->setFont(_font(12, true));
    _share_label->setStyleSheet(QString("color: %1; background: transparent;").arg(_warn_color()));
    // Over a narrow window the bar keeps its 320 pixels and the countdown gives way.
    _share_label->setMinimumWidth(1);
    _share_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(_share_label, 1);
    auto* stop = new QPushButton("Остановить", frame);
    stop->setObjectName("share_stop");
    stop->setFixedSize(110, 28);
    stop->setFont(_font(11, true));
    stop->setCursor(Qt::PointingHandCursor);
    stop->setStyleSheet(QString("QPushButton { background: %1; color: #FFFFFF; border: none; border-radius: 8px; }"
                                "QPushButton:hover { background: %1; }")
                            .arg(_warn_color()));
    QObject::connect(stop, &QPushButton::clicked, stop,
                     [this] { poster_->run_guarded([this] { stop_screen_share(QString("Показ экрана выключен вами.")); }); });
    row->addWidget(stop);
    _share_bar = bar;
    // The window's content moves down by the bar's height while it shows, so
    // the bar covers no title, logo or control.
    if (root && !_root_margins_before) {
        _root_margins_before = root->contentsMargins();
        QMargins reserved = *_root_margins_before;
        reserved.setTop(reserved.top() + SHARE_BAR_HEIGHT);
        root->setContentsMargins(reserved);
    }
    _place_share_bar();
    _move_bind = std::make_unique<FollowWindow>([this] { _place_share_bar(); });
    if (root) root->installEventFilter(_move_bind.get());
    bar->show();
}

void SupportChat::_place_share_bar() {
    if (!sharing() || !root) return;
    if (auto* layout = root->layout()) layout->activate();
    _share_bar->setGeometry(QRect(root->mapToGlobal(QPoint(0, 0)),
                                  QSize(std::max(root->width(), SHARE_BAR_MIN_WIDTH), SHARE_BAR_HEIGHT)));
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

void SupportChat::tick_share() {
    if (!sharing()) return;
    const int left = std::max(0, _share_left);
    if (!_share_label) return;
    share_shown_left_ = left;
    show_share_state();
    if (share_link_ == ShareLink::Connecting) {
        // Support sees nothing yet: the time it may see is not spent, but a
        // share that never gets through ends all the same.
        if (++connecting_seconds_ > SHARE_CONNECT_SECONDS) {
            stop_screen_share(QString("Показ экрана не начался: изображение не дошло до поддержки. Попробуйте позже."));
            return;
        }
    } else if (left == 0) {
        stop_screen_share(QString("Показ экрана выключился сам — время вышло."));
        return;
    } else {
        _share_left = left - 1;
    }
    share_timers_.push_back(poster_->after(1000, [this] { tick_share(); }));
}

void SupportChat::show_share_state() {
    if (!_share_label) return;
    const int left = share_shown_left_;
    const QString time = QString("%1:%2").arg(left / 60).arg(left % 60, 2, 10, QChar('0'));
    QString state;
    switch (share_link_) {
        case ShareLink::Connecting: state = "Подключаю показ экрана"; break;
        case ShareLink::Live: state = "Показ экрана включён"; break;
        case ShareLink::Interrupted: state = "Изображение не доходит до поддержки, пробую снова"; break;
    }
    _share_label->setText(state + " · осталось " + time);
    _share_label->setAccessibleName(_share_label->text());
}

void SupportChat::frame_outcome(FrameOutcome outcome) {
    if (!sharing()) return;
    switch (outcome) {
        case FrameOutcome::Accepted:
            if (share_link_ == ShareLink::Connecting) {
                note("Показ экрана включён. Поддержка видит ваш экран, пока горит жёлтая полоса.");
                // Support sees the screen from now: this second is the first of its five minutes.
                share_shown_left_ = SCREEN_SHARE_SECONDS;
                _share_left = SCREEN_SHARE_SECONDS - 1;
            }
            share_link_ = ShareLink::Live;
            break;
        case FrameOutcome::Failed:
            if (share_link_ == ShareLink::Live) share_link_ = ShareLink::Interrupted;
            break;
        case FrameOutcome::NotAccepted:
            frames_refused_ = true;
            stop_screen_share(QString("Сервер поддержки пока не принимает показ экрана."));
            return;
    }
    show_share_state();
}

struct SupportChat::FrameMailbox {
    std::mutex mutex;
    std::condition_variable changed;
    struct Capture {
        QImage screen;
        QRect own_bar;  // the share bar, left out of the comparison
        std::int64_t thread_id = 0;
    };
    std::optional<Capture> waiting;
    bool stop = false;
    bool running = true;  // until the worker has ended
    // Ends a frame on its way the moment the share ends.
    std::stop_source abort;
};

void SupportChat::_send_frame() {
    if (!sharing()) return;
    const auto thread_id = conversation_.thread_id();
    // Qt grabs the screen only on the window thread; scaling, encoding and
    // sending run on the share's one frame worker, one frame at a time. A
    // frame not yet taken is replaced by the newest: a slow link drops
    // frames rather than queueing them.
    if (!frames_ && thread_id) {
        auto mailbox = std::make_shared<FrameMailbox>();
        FrameSender send = env_.send_frame;
        if (!send)
            send = [endpoint = conversation_.endpoint()](std::int64_t id, const PreparedFrame& frame, std::stop_token stop) {
                return send_frame(endpoint, id, frame.bytes, frame.content_type, std::move(stop));
            };
        const auto poster = poster_;
        const bool started = jobs_.lifecycle().jobs().start(
            "Tarvisk-support-frame", [mailbox, send, poster, this](std::stop_token stop) {
                QByteArray accepted;  // the digest of the last frame the server took
                for (;;) {
                    std::unique_lock lock(mailbox->mutex);
                    mailbox->changed.wait(lock, [&] { return mailbox->stop || stop.stop_requested() || mailbox->waiting; });
                    if (mailbox->stop || stop.stop_requested()) {
                        mailbox->running = false;
                        mailbox->changed.notify_all();
                        return;
                    }
                    auto capture = std::move(*mailbox->waiting);
                    mailbox->waiting.reset();
                    lock.unlock();
                    const auto frame = prepare_frame(capture.screen, capture.own_bar);
                    // An unchanged screen (the bar's countdown aside): the server has this picture already.
                    if (!frame || frame->digest == accepted) continue;
                    const FrameOutcome outcome = send(capture.thread_id, *frame, mailbox->abort.get_token());
                    if (outcome == FrameOutcome::Accepted) accepted = frame->digest;
                    // Reported only while the share is the one it was started for.
                    if (!mailbox->abort.stop_requested()) poster->post([this, outcome] { frame_outcome(outcome); });
                }
            });
        if (!started) return;
        workers_.push_back(mailbox);
        frames_ = std::move(mailbox);
    }
    if (frames_ && thread_id) {
        QImage screen = env_.grab_screen();
        const QRect own_bar = share_bar_in(screen);
        {
            std::lock_guard lock(frames_->mutex);
            frames_->waiting = FrameMailbox::Capture{std::move(screen), own_bar, *thread_id};
        }
        frames_->changed.notify_all();
    }
    share_timers_.push_back(poster_->after(env_.frame_interval_ms, [this] { _send_frame(); }));
}

void SupportChat::stop_frame_worker() {
    if (!frames_) return;
    {
        std::lock_guard lock(frames_->mutex);
        frames_->stop = true;
        frames_->waiting.reset();
    }
    frames_->abort.request_stop();
    frames_->changed.notify_all();
    // The worker ends after the frame it is sending, if any; the way out joins
    // it with every job, and the chat waits for it as it goes.
    frames_.reset();
}

void SupportChat::wait_for_frame_worker() {
    for (const auto& worker : workers_) {
        if (const auto mailbox = worker.lock()) {
            std::unique_lock lock(mailbox->mutex);
            mailbox->changed.wait(lock, [&] { return !mailbox->running; });
        }
    }
    workers_.clear();
}

void SupportChat::stop_screen_share(const std::optional<QString>& said) {
    for (auto& job : share_timers_) ui_poster::Poster::cancel(job);
    share_timers_.clear();
    if (root && _move_bind) root->removeEventFilter(_move_bind.get());
    _move_bind.reset();
    if (root && _root_margins_before) root->setContentsMargins(*_root_margins_before);
    _root_margins_before.reset();
    if (_share_bar) {
        _share_bar->hide();
        _share_bar->deleteLater();
    }
    _share_bar = nullptr;
    _share_label = nullptr;
    stop_frame_worker();
    _sync_share_button();
    if (said) note(*said);
}

void SupportChat::_sync_share_button() {
    if (!share_btn) return;
    const bool on = sharing();
    share_btn->setEnabled(on || !frames_refused_);
    share_btn->setText(on               ? "Остановить показ экрана"
                       : frames_refused_ ? "Сервер поддержки пока не принимает показ экрана"
                                         : "Показать мой экран поддержке");
    share_btn->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: %4; border-radius: 8px; padding: 0 10px; }"
                                     "QPushButton:hover { background: %3; }")
                                 .arg(on ? _warn_color() : color("FIELD"), on ? QString("#FFFFFF") : color("TEXT"),
                                      on ? _warn_color() : color("HOVER_SOFT"),
                                      on ? QString("none") : "1px solid " + color("CONTROL_BORDER")));
}

}  // namespace support_chat
