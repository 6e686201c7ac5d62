#include "ui/ui_motion.h"
#include "ui/ui_preferences.h"

#include <gtest/gtest.h>


#include <cmath>

#include "test_support.h"

namespace {

TEST(Motion, EasingAndPulse) {
    EXPECT_EQ(ui_motion::clamp01(-3), 0.0);
    EXPECT_EQ(ui_motion::clamp01(7), 1.0);
    EXPECT_EQ(ui_motion::clamp01(std::nan("")), 0.0);
    EXPECT_DOUBLE_EQ(ui_motion::ease_out_cubic(0.5), 0.875);
    EXPECT_EQ(ui_motion::ease_out_cubic(2), 1.0);
    EXPECT_DOUBLE_EQ(ui_motion::pulse_amount(0), 0.5);
    EXPECT_DOUBLE_EQ(ui_motion::pulse_amount(M_PI / 2), 1.0);
    // The page slide's offsets from 24 pixels, halves to even.
    std::vector<long> slide;
    for (int k = 0; k <= 14; ++k) slide.push_back(ui_motion::round_half_even(24 * (1 - ui_motion::ease_out_cubic(k / 14.0))));
    EXPECT_EQ(slide, (std::vector<long>{24, 19, 15, 12, 9, 6, 4, 3, 2, 1, 1, 0, 0, 0, 0}));
}

TEST(Motion, BlendHex) {
    EXPECT_EQ(ui_motion::blend_hex("#000000", "#FFFFFF", 0.5), "#808080");  // 127.5 rounds to even 128
    EXPECT_EQ(ui_motion::blend_hex("#000000", "#050505", 0.5), "#020202");  // 2.5 rounds to even 2
    EXPECT_EQ(ui_motion::blend_hex("#1B9E48", "#4B5A51", 0.5), "#337C4C");
    EXPECT_EQ(ui_motion::blend_hex("#000000", "#030303", 0.5), "#020202");
    EXPECT_EQ(ui_motion::blend_hex("#000000", "#010101", 0.5), "#000000");
    EXPECT_EQ(ui_motion::blend_hex("#1f9e4a", "#4B5A51", -1), "#1F9E4A");
    EXPECT_EQ(ui_motion::blend_hex("#1F9E4A", "#4B5A51", 9), "#4B5A51");
    for (const char* bad : {"1F9E4A", "#1F9E4", "#1F9E4AA", "#GG0000", "#+10000", "#１２３４５６"})
        EXPECT_THROW(ui_motion::blend_hex(QString::fromUtf8(bad), "#000000", 0.5), ui_motion::ColorError) << bad;
    try {
        ui_motion::blend_hex("x", "#000000", 0);
    } catch (const ui_motion::ColorError& e) {
        EXPECT_STREQ(e.what(), "Ожидались цвета в формате #RRGGBB");
    }
}

TEST(Preferences, FileRules) {
    test_support::TempDir tmp;
    const auto file = tmp / "ui_preferences.json";
    EXPECT_TRUE(ui_preferences::load_animations_enabled(file));  // missing
    ui_preferences::save_animations_enabled(false, file);
    EXPECT_EQ(test_support::read_file(file), "{\n  \"version\": 1,\n  \"animations_enabled\": false\n}");
    if (test_support::POSIX_MODES) {
        EXPECT_EQ(test_support::mode_of(file), 0600u);
    }
    EXPECT_FALSE(ui_preferences::load_animations_enabled(file));
    EXPECT_THROW(ui_preferences::save_animations_enabled(1, file), ui_preferences::PreferenceError);
    EXPECT_FALSE(ui_preferences::load_animations_enabled(file));  // unchanged
    for (const std::string& content : {std::string("{\"animations_enabled\": 0}"), std::string("[false]"),
                                       std::string("{\"animations_enabled\": \"false\"}"), std::string("\xff"),
                                       "{\"animations_enabled\": false, \"pad\": \"" + std::string(16384, ' ') + "\"}"}) {
        test_support::write_file(file, content);
        EXPECT_TRUE(ui_preferences::load_animations_enabled(file)) << content.substr(0, 40);
    }
}

}  // namespace
