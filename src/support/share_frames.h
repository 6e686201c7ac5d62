#pragma once
// The screen share's pictures without the window: whether a capture shows
// anything, and a capture made into the frame that goes to the server.

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "support/support_chat_api.h"

namespace support_chat {

// Whether a capture shows nothing: none at all, or one colour throughout,
// which is what a system that does not let the program record the screen
// gives (black, or the desktop's colour), whatever the screen's size.
bool is_empty_capture(const QImage& capture);

// A frame as it goes to the server: the screen scaled so that its longer
// side is at most MAX_FRAME_SIDE, as JPEG, or as PNG where that is smaller
// (a flat scene); `digest` tells one screen from another. `left_out`, in the
// screen's pixels, is what the digest does not look at: the share's own bar,
// whose countdown changes every second while nothing else does.
struct PreparedFrame {
    std::string bytes;
    std::string content_type;
    QByteArray digest;
};
std::optional<PreparedFrame> prepare_frame(const QImage& screen, const QRect& left_out = {});

// Sends one frame of a conversation; the default speaks to the support server.
using FrameSender = std::function<FrameOutcome(std::int64_t thread_id, const PreparedFrame&, std::stop_token)>;

}  // namespace support_chat
